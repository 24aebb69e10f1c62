// Where the recorder finds its resource files: the client's resources folder
// (share/corandel beside the installed binary, ../share/corandel from it),
// never the working directory.
#pragma once

#include <filesystem>
#include <string>

namespace brisko {

// The placeholder a member's cell shows until its first frame.
inline constexpr char kRecordPlaceHoldFile[] = "defaultPlaceHold.png";
// The face of member names, timestamp and watermark (Chinese texts too).
inline constexpr char kRecordFontFile[] = "NotoSerifCJK-Regular.ttc";
// Where fonts-noto-cjk puts that face.
inline constexpr char kRecordSystemFont[] = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";

// The folder set for tests, else ../share/corandel from the running binary
// when it exists, else the build tree's.
std::filesystem::path RecordResourcesDir();
std::string RecordResourcePath(const std::string& name);
std::string DefaultPlaceHoldPath();
// The folder's font, else the system's face when the folder has none.
std::string DefaultRecordFontPath();

namespace testing {
// An empty path gives the default lookup back.
void SetRecordResourcesDir(const std::filesystem::path& dir);
}  // namespace testing

}  // namespace brisko
