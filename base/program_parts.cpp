#include "base/program_parts.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

std::vector<std::string> ProgramPartCandidates(std::string_view name,
                                               std::string_view installFolder) {
  std::vector<std::string> candidates;
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length > 0 && static_cast<std::size_t>(length) < self.size()) {
    self.resize(static_cast<std::size_t>(length));
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) candidates.push_back(self.substr(0, slash + 1).append(name));
  }
  candidates.push_back(std::string(installFolder).append("/").append(name));
  return candidates;
}

ModuleEntry LoadProgramModule(std::string_view name, std::string_view installFolder,
                              const char* symbol) {
  ModuleEntry entry;
  for (const std::string& candidate : ProgramPartCandidates(name, installFolder)) {
    // A missing file at the first place still leaves the second to try; a
    // file that is there but does not load is the answer, as for a program.
    struct stat status {};
    const bool known = ::stat(candidate.c_str(), &status) == 0;
    if (!known && (errno == ENOENT || errno == ENOTDIR)) continue;
    entry.found = true;
    entry.path = candidate;
    // The loader opens the file as it is: a FIFO would block it.
    if (known && !S_ISREG(status.st_mode)) {
      entry.error = "cannot load " + candidate + ": not a regular file";
      return entry;
    }
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // The loader's words often begin with the path; it is said once.
      const char* error = ::dlerror();
      std::string reason = error != nullptr ? error : "not a loadable module";
      if (reason.starts_with(candidate + ": ")) reason.erase(0, candidate.size() + 2);
      entry.error = "cannot load " + candidate + ": " + reason;
      return entry;
    }
    ::dlerror();
    entry.address = ::dlsym(module, symbol);
    if (entry.address == nullptr)
      entry.error = candidate + " is no module of this program (it has no entry " + symbol + ")";
    return entry;
  }
  return entry;
}

ProgramPartFailure ExecProgramPart(std::string_view name, std::string_view installFolder,
                                   std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (const std::string& candidate : ProgramPartCandidates(name, installFolder)) {
    ::execv(candidate.c_str(), argv.data());
    // A missing file at the first place still leaves the second to try; a
    // file that is there but cannot run is the answer.
    if (errno != ENOENT && errno != ENOTDIR) return {candidate, errno};
  }
  return {};
}

std::string MissingModuleMessage(std::string_view what, std::string_view name) {
  return std::string(what) + " the module " + std::string(name) +
         ", which is not installed; install the package \"" + kModulesPackage + "\" for it";
}

}  // namespace quorvex
