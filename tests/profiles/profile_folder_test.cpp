/*
 * These tests check how sections of the profile file become rows in the Profiles table of the list
 * helper, each with an image index. LoadProfileFolder rebuilds table and images from the file,
 * while AddProfileEntry appends one row from a profile in memory. Both get their images through
 * the fixture's recording icon list, whose contents show which icon was tried and accepted, and in
 * what order. The file path comes from the global settings, as no call takes one.
 */
#include "profiles/profile_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "tests/support/scripted_host.h"

namespace fs = std::filesystem;

namespace {

// Image lists that record what was added; references naming "missing" hold no icon.
class RecordingIcons : public ITypeIcons {
 public:
  void ClearImages() override { added.clear(); }
  int ImageCount() const override { return static_cast<int>(added.size()); }
  int AddTypeImage(std::string& type, std::string& description) override {
    description = "Unknown";
    added.push_back("type " + type);
    return ImageCount() - 1;
  }
  // The index returned is the position just filled, so the first image after a clear is 0. A
  // refusal is -1 and records nothing.
  int AddProgramImage(int iconId) override {
    if (refuseAll) return -1;
    added.push_back("program " + std::to_string(iconId));
    return ImageCount() - 1;
  }
  int AddIconRefImage(const std::string& ref) override {
    // The empty test comes first so that ref[0] is read only when there is a character. A leading
    // comma, as in ",3", is an icon index with no file in front of it.
    if (refuseAll || ref.empty() || ref[0] == ',' || ref.find("missing") != std::string::npos)
      return -1;
    added.push_back("ref " + ref);
    return ImageCount() - 1;
  }
  // Positions in this vector are the image indexes handed out, so order matters as much as
  // content.
  std::vector<std::string> added;
  // Makes both the reference and the built-in image fail, which leaves a new row with no image at
  // all.
  bool refuseAll = false;
};

class ProfileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ferrow-folder-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ProgramSettings() = PROGRAM_SETTINGS{};
    ProgramSettings().strProfileIndex = (dir_ / "Profiles.ini").string();
    // The helper goes on using icons_ after this call, so icons_ is declared before helper_ and
    // outlives it.
    helper_.SetTypeIcons(&icons_);
  }
  void TearDown() override {
    ProgramSettings() = PROGRAM_SETTINGS{};
    fs::remove_all(dir_);
  }
  void writeFile(const std::string& text) const {
    std::ofstream(ProgramSettings().strProfileIndex, std::ios::binary) << text;
  }

  fs::path dir_;
  RecordingIcons icons_;
  CListHelper helper_;
};

TEST_F(ProfileFolderTest, RowsFollowTheFileWithTheirIconsOrTheBuiltInOne) {
  writeFile(
      "[Home]\nICON=/icons/home.ico,2\n[_setup]\nICON=x.ico\n[Work]\nICON=,3\n"
      "[Lab]\nICON=/icons/missing.ico\n[Plain]\nHOST=p\n");
  // Loading must clear the old images first; with this entry kept, Home would get image 1 and not
  // 0.
  icons_.added = {"stale"};
  ASSERT_EQ(LoadProfileFolder(helper_), 4);

  ASSERT_EQ(helper_.RowCount(ListTable::Profiles), 4);
  const char* names[] = {"Home", "Work", "Lab", "Plain"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(helper_.Row(ListTable::Profiles, i), MakeProfileEntry(names[i]));
    EXPECT_EQ(helper_.RowImage(ListTable::Profiles, i), i) << "each row adds its own image";
  }
  // Work, Lab and Plain fall back to the built-in icon for different reasons: a reference without
  // a file, one that is refused, and no ICON key. The icon is added once per row and not shared,
  // which keeps row and image numbers equal.
  EXPECT_EQ(icons_.added, (std::vector<std::string>{"ref /icons/home.ico,2", "program 315",
                                                    "program 315", "program 315"}));
  const FTP_ENTRY& e = helper_.Row(ListTable::Profiles, 0);
  EXPECT_EQ(e.szTypeName, "Connection Profile");
  EXPECT_EQ(e.szDate, "----");
  EXPECT_EQ(e.szPerms, "----------");
  EXPECT_TRUE(e.szSize.empty() && e.szLinks.empty() && e.szOwner.empty() && e.szGroup.empty());
}

TEST_F(ProfileFolderTest, MissingFileEmptiesTheFolder) {
  writeFile("[A]\n");
  ASSERT_EQ(LoadProfileFolder(helper_), 1);
  fs::remove(ProgramSettings().strProfileIndex);
  EXPECT_EQ(LoadProfileFolder(helper_), 0);
  EXPECT_EQ(helper_.RowCount(ListTable::Profiles), 0);
  // The image recorded for [A] has to go too, or the next load would start its indexes too high.
  EXPECT_TRUE(icons_.added.empty());
}

TEST_F(ProfileFolderTest, NewProfileIsAppendedWithoutReadingTheFile) {
  writeFile("[A]\n");
  ASSERT_EQ(LoadProfileFolder(helper_), 1);
  CONN_PROFILE p;
  p.strName = "B";
  p.strIcon = kNewProfileIcon;
  // The result is the new row's index: [A] holds row 0, so B gets 1 and C gets 2. Neither name is
  // in the file, so the rows can only come from the profile passed in.
  EXPECT_EQ(AddProfileEntry(p, helper_), 1);
  p.strName = "C";
  p.strIcon = "";
  EXPECT_EQ(AddProfileEntry(p, helper_), 2);
  ASSERT_EQ(helper_.RowCount(ListTable::Profiles), 3);
  EXPECT_EQ(helper_.Row(ListTable::Profiles, 1).szName, "B");
  EXPECT_EQ(icons_.added.back(), "program 315");
  EXPECT_EQ(helper_.RowImage(ListTable::Profiles, 2), 2);
}

TEST_F(ProfileFolderTest, NewProfileWithoutAnyImageReportsAndAddsNoRow) {
  ScriptedHost host;
  icons_.refuseAll = true;
  CONN_PROFILE p;
  p.strName = "B";
  // With every image refused the call returns -1 and reports once through the host, and the table
  // stays unchanged.
  EXPECT_EQ(AddProfileEntry(p, helper_, &host), -1);
  EXPECT_EQ(helper_.RowCount(ListTable::Profiles), 0);
  ASSERT_EQ(host.messageBoxes.size(), 1u);
  EXPECT_EQ(host.messageBoxes[0], "Error Adding Icon to ImageList");
}

}  // namespace
