#pragma once

#include <string>

// Writes zip archives with libzip. Each file is stored deflated under its
// own name (the last path component), without folders.
class ZipArchiver {
 public:
  // Makes (or replaces) the archive at zipPath holding the one file. False,
  // with no archive left behind, when the file cannot be read or the
  // archive cannot be written; `error` then says why.
  static bool createZipFileAtPath(const std::string& zipPath, const std::string& filePath,
                                  std::string* error = nullptr);
};
