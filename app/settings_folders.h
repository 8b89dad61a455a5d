#pragma once

#include <string>

namespace quorvex {

// Where the program reads conf.ini and limits.ini, and where captures go
// unless conf.ini names another place; each a folder without its final
// separator, as local 8-bit bytes.
struct SettingsFolders {
  std::string settings;
  std::string captures;
};

// A program folder that holds a conf.ini (a copied or portable install) is
// both. Otherwise the program is installed for all users and its folder is
// not theirs: settings come from the user's configuration folder
// ($XDG_CONFIG_HOME/quorvex, by default ~/.config/quorvex) and captures go
// to the user's pictures folder (XDG_PICTURES_DIR, by default ~/Pictures),
// or to the home folder while there is no pictures folder.
SettingsFolders ChooseSettingsFolders(const std::string& programFolder);

}  // namespace quorvex
