// The profile most profile tests save: a user on ftp.example.org with its folders set.
#pragma once

#include <string>

#include "profiles/profile_file.h"

namespace ferrow_test {

inline CONN_PROFILE SampleProfile(const std::string& name, const std::string& user,
                                  const std::string& password, bool save) {
  CONN_PROFILE p;
  p.strName = name;
  p.strHost = "ftp.example.org";
  p.strUser = user;
  p.strPassword = password;
  p.strRemoteDir = "/pub";
  p.strLocalDir = "/home/me/ftp";
  p.bAnonymous = IsAnonymousUser(user);
  p.bSavePassword = save;
  p.strIcon = kNewProfileIcon;
  return p;
}

}  // namespace ferrow_test
