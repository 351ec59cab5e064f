// The names of the new files that ReplaceWholeFile writes beside the file it
// replaces, shared by both backends: "<name>.<pid>.<16 hex digits>.new". The
// random part keeps another local user from creating the name first; the pid
// tells a sweep whether the writer still runs.
#ifndef DEVEZIVA_PLATFORM_REPLACEMENT_NAME_H_
#define DEVEZIVA_PLATFORM_REPLACEMENT_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vqlog::platform {

// The new file's name for name, written by process pid.
std::string ReplacementName(std::string_view name, uint64_t pid, uint64_t random);

// True when entry is a name ReplacementName gives for name, or one that
// earlier versions gave ("<name>.<pid>.new"); *pid is the writer's.
bool IsReplacementName(std::string_view entry, std::string_view name, uint64_t* pid);

}  // namespace vqlog::platform

#endif  // DEVEZIVA_PLATFORM_REPLACEMENT_NAME_H_
