/*
 * Packs one file into a new zip through libzip, with the outcome as a bool and an optional text.
 * Every path after a successful open ends the archive handle exactly once, by a successful close
 * or by a discard.
 */
#include "app/core/zip_archiver.h"

#include <zip.h>

#include <filesystem>

namespace {

constexpr zip_int64_t kWholeFile = -1;  // source length: up to the end

// Copies the text, which belongs to the archive, so this has to run before zip_discard.
std::string archiveError(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool ZipArchiver::createZipFileAtPath(const std::string& zipPath, const std::string& filePath,
                                      std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filePath, ec)) {
    setError(error, "no such file: " + filePath);
    return false;
  }
  // A failed open gives no archive to ask, only this code; a temporary zip_error_t turns it into
  // text, copied before the fini releases it.
  int openError = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, openError);
    setError(error, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return false;
  }
  zip_source_t* source = zip_source_file(archive, filePath.c_str(), 0, kWholeFile);
  const std::string entryName = std::filesystem::path(filePath).filename().string();
  // A successful add hands the source to the archive; after a failed one it is still ours to free.
  if (!source || zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    setError(error, archiveError(archive));
    if (source) zip_source_free(source);
    zip_discard(archive);
    std::filesystem::remove(zipPath, ec);
    return false;
  }
  // The file is read and compressed only here.
  if (zip_close(archive) != 0) {
    setError(error, archiveError(archive));
    // A failed zip_close leaves the handle open.
    zip_discard(archive);
    std::filesystem::remove(zipPath, ec);
    return false;
  }
  return true;
}
