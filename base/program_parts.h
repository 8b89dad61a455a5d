#pragma once

// Parts of this program that live in files of their own: the helper program
// that draws plots, and the modules that hold the code needing a large
// library (libcurl, libpq), loaded only by the commands that use it so that
// every other command starts without linking them. A part is looked for
// beside the running program (the build tree, or a copy of the program with
// its parts), then in the folder it is installed in.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The package that installs the command-line tool together with its modules.
inline constexpr char kModulesPackage[] = "quorvex-cli";

// Where the part `name` is looked for, in order: the folder of the running
// program's file, then `installFolder`. /proc may be missing (a bare chroot);
// then only the install folder is left. Paths that name no file are left in.
std::vector<std::string> ProgramPartCandidates(std::string_view name,
                                               std::string_view installFolder);

// A module's entry, or why there is none.
struct ModuleEntry {
  void* address = nullptr;  // the entry; null when it could not be had
  bool found = false;       // whether a file of the module's name was found
  std::string path;         // the file loaded or tried; "" when none was found
  std::string error;        // why it could not be had, when found; holds bytes from
                            // outside (the path, the loader's words): escape it to show it
};

// Loads the module `name` from the first of its candidates that names a file,
// which must be a regular file (RTLD_NOW, so that a missing library shows
// here, and RTLD_LOCAL, so that its libraries stay its own) and looks up its
// entry `symbol`. A module stays
// loaded for the rest of the process, since objects it made may live until
// the end; loading it again is a look-up.
ModuleEntry LoadProgramModule(std::string_view name, std::string_view installFolder,
                              const char* symbol);

// Why a helper program could not take the process's place: the file that
// is there but would not start and the errno of execv(), or an empty path
// when it was found nowhere.
struct ProgramPartFailure {
  std::string path;
  int error = 0;
};

// Replaces this process by the helper program `name`, the first of its
// candidates that names a file, started directly (no shell) with
// `arguments` (the first its name). Returns only when none could start.
ProgramPartFailure ExecProgramPart(std::string_view name, std::string_view installFolder,
                                   std::vector<std::string> arguments);

// The message for a module that is found nowhere: `what` ("push sends with")
// the module, which is not installed, and the package that brings it.
std::string MissingModuleMessage(std::string_view what, std::string_view name);

}  // namespace quorvex
