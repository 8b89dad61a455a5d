#pragma once

#include <string>
#include <vector>

namespace quorvex {

// Where the program reads conf.ini and where limits.ini, and where captures
// go unless conf.ini names another place; each a folder without its final
// separator, as local 8-bit bytes.
struct SettingsFolders {
  std::string settings;  // conf.ini's
  std::string captures;
  std::string limits;  // limits.ini's
};

// A program folder that holds a conf.ini (a copied or portable install) is
// all three. Otherwise the program is installed for all users and its folder
// is not theirs: each of conf.ini and limits.ini comes from the first of
// ConfigurationFolders() that holds it (the user's own before the system's,
// as the XDG base directories order them), else from the user's, where
// there is none yet; captures go to the user's pictures folder
// (XDG_PICTURES_DIR, by default ~/Pictures), or to the home folder while
// there is no pictures folder.
SettingsFolders ChooseSettingsFolders(const std::string& programFolder);

// The folders an installed program looks for its settings in, the first
// first: the user's ($XDG_CONFIG_HOME/quorvex, by default ~/.config/quorvex),
// then the system's, quorvex in each folder of $XDG_CONFIG_DIRS (by default
// /etc/xdg); a variable's entries that are not absolute paths are left out.
std::vector<std::string> ConfigurationFolders();

}  // namespace quorvex
