// The values of this build, fixed when the build is configured.
#pragma once

namespace ime {

// The commit built, 40 hexadecimal digits (zeros outside a repository).
const char* EngineBuildHash();
// The build time as yyyymmdd_hhmmss.
const char* EngineCompileTime();
// The build date as "Mon dd yyyy" and the time as "hh:mm:ss".
const char* EngineBuildDate();
const char* EngineBuildTime();

}  // namespace ime
