// The service host's files on POSIX: the program file check and the systemd
// unit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/PlatformError.h"
#include "platform/ProgramIntegrity.h"
#include "platform/SystemdUnit.h"
#include "support/TempDir.h"

namespace zor {
namespace {

using test::TempDir;

// Each of five modes is tried on one shell script. Modes with the group write bit (0020) or the
// others write bit (0002) must be refused, with a message naming that, while 0755 and 0700 pass.
// Then a missing path, the temporary folder itself and an empty path must each throw
// EPlatformError.
TEST(ProgramIntegrityTest, AProgramWritableByGroupOrOthersIsRefused) {
  TempDir folder;
  const std::string program = (folder / "program").string();
  std::ofstream(program) << "#!/bin/sh\n";
  struct Case {
    mode_t Mode;
    bool Accepted;
  };
  // For example, 0757 is refused for the others write bit 0002 even though its group bits (5) give
  // no write; 0722 has both bits.
  for (const Case& test : {Case{0755, true}, Case{0700, true}, Case{0775, false}, Case{0757, false},
                           Case{0722, false}}) {
    SCOPED_TRACE(test.Mode);
    ASSERT_EQ(chmod(program.c_str(), test.Mode), 0);
    if (test.Accepted) {
      EXPECT_NO_THROW(VerifyProgramFile(program));
    } else {
      try {
        VerifyProgramFile(program);
        // Reached only when VerifyProgramFile returned for a mode that must be refused; an
        // exception of a type other than EPlatformError would escape the catch and fail the test.
        ADD_FAILURE() << "accepted";
      } catch (const EPlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("is writable by group or others"), std::string::npos);
      }
    }
  }
  EXPECT_THROW(VerifyProgramFile((folder / "none").string()), EPlatformError);
  EXPECT_THROW(VerifyProgramFile(folder.Path().string()), EPlatformError) << "a folder";
  EXPECT_THROW(VerifyProgramFile(""), EPlatformError);
}

// Each test points ZOR_SYSTEMD_UNIT_DIR at its own temporary folder before its body runs and
// clears the variable afterwards, so installs land there. Read returns a file's whole text, or an
// empty string if the file cannot be opened.
class SystemdUnitTest : public testing::Test {
 protected:
  void SetUp() override { setenv("ZOR_SYSTEMD_UNIT_DIR", FFolder.Path().c_str(), 1); }
  void TearDown() override { unsetenv("ZOR_SYSTEMD_UNIT_DIR"); }
  std::string Read(const std::string& APath) {
    std::ifstream file(APath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  TempDir FFolder;
};

// The command line holds a space, a percent, a dollar, quotes and a newline. In the expected text
// the argument with a space is quoted, % becomes %%, $ becomes $$, inner quotes get a backslash
// and the newline becomes \x0a inside quotes.
TEST_F(SystemdUnitTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  const TSystemdUnit unit{"svcTest", "Forwards Things", "Test Service",
                          {"/opt/my app/prog", "--home", "/a%b$c", "say \"hi\"\n"}};
  const std::string path = InstallSystemdUnit(unit);
  // The unit file is named after the first field of the unit plus ".service", directly in the
  // folder.
  EXPECT_EQ(path, FFolder.Path().string() + "/svcTest.service");
  EXPECT_EQ(Read(path),
            "# Test Service (svcTest)\n"
            "[Unit]\n"
            "Description=Forwards Things\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/my app/prog\" --home /a%%b$$c \"say \\\"hi\\\"\\x0a\"\n"
            "ExecReload=/bin/kill -HUP $MAINPID\n"
            "KillSignal=SIGTERM\n"
            "Restart=on-failure\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  // Masking with 0777 drops the file type bits, so only the permissions are compared: owner
  // read-write, group and others read.
  EXPECT_EQ(file.st_mode & 0777, 0644u);

  EXPECT_NO_THROW((void)InstallSystemdUnit(unit)) << "a reinstall replaces the unit";
  EXPECT_EQ(UninstallSystemdUnit("svcTest"), path);
  EXPECT_FALSE(std::filesystem::exists(path));
  // After the uninstall there is no unit file left, so a second uninstall must throw.
  EXPECT_THROW((void)UninstallSystemdUnit("svcTest"), EPlatformError) << "not installed";
  EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path())) << "no temporary file left behind";
}

TEST_F(SystemdUnitTest, AnUnwritableFolderFailsWithoutLeavingAnything) {
  // Replaces the fixture's folder with one that is never created, so writing any unit must fail.
  setenv("ZOR_SYSTEMD_UNIT_DIR", (FFolder / "missing").c_str(), 1);
  EXPECT_THROW((void)InstallSystemdUnit({"svcTest", "D", "N", {"/bin/true"}}), EPlatformError);
  // This name leads up out of the unit folder; like the missing folder, it only has to throw
  // EPlatformError.
  EXPECT_THROW((void)InstallSystemdUnit({"../escape", "D", "N", {"/bin/true"}}), EPlatformError);
}

}  // namespace
}  // namespace zor
