// Small name rules shared by the listing and the transfers.
#pragma once

#include <string>

// The extension of a remote file name: the text from the first '.' on (a.tar.gz gives
// .tar.gz, letter case kept), or ".unk" when the name has no dot or starts with one.
std::string GetExtensionOf(const std::string& name);
