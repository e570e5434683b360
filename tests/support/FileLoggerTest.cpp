/*
 * Tests TFileLogger with a fixture clock fixed at 2024-03-05 07:08:09.012, so every stamp in a
 * line is known in advance. The first cases pin down the file format: UTF-16 little-endian, CRLF
 * endings, the "stamp [thread] LEVEL - text" layout, and a byte-order mark only on a file the
 * logger starts. Further cases cover filtering by level, creation of the folder, roll-over at
 * RollOverSize into a stamped archive with purging by age and by folder size, line order under
 * many threads on the logger thread, recovery from an unwritable path, a message sink in place of
 * the file, the process-wide static functions, and lines still queued at exit.
 */
#include "support/FileLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "platform/Environment.h"
#include "platform/ThreadId.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace zor {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& AFile, const std::string& ABytes) {
  std::ofstream(AFile, std::ios::binary | std::ios::trunc) << ABytes;
}

// The tag as the logger writes it, eight upper-case hex digits: the id 0x1A2B gives
// "[0x00001A2B]", 12 characters plus the terminator in 16 bytes.
std::string ThreadTag(uint32_t AId) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "[0x%.8X]", AId);
  return tag;
}

// A logger on a file in a fresh folder, with a clock the test sets.
class FileLoggerTest : public testing::Test {
 protected:
  // FNow is atomic because the logger thread can call the clock while a test moves the time.
  FileLoggerTest() { FNow = TUtilities::EncodeDateTime(2024, 3, 5, 7, 8, 9, 12); }

  std::unique_ptr<TFileLogger> MakeLogger(int ALevel, const fs::path& AFile) {
    // An empty TMessageProc sends the lines to the file; the clock lambda reads FNow on each call,
    // so later changes to FNow take effect.
    auto logger = std::make_unique<TFileLogger>(TMessageProc{}, AFile.string(), [this] { return FNow.load(); });
    logger->SetLoglevel(ALevel);
    return logger;
  }
  std::unique_ptr<TFileLogger> MakeLogger(int ALevel) { return MakeLogger(ALevel, LogFile()); }

  fs::path LogFile() const { return FDir / "svc.log"; }

  // The date part of the stamp the fixture's clock gives.
  static constexpr const char* Stamp = "2024-Mar-05 07:08:09.012 ";

  test::TempDir FDir;
  std::atomic<double> FNow;
};

// WARN and INFO get a trailing space, so every level word is five characters wide.
TEST_F(FileLoggerTest, LinesAreUtf16WithOneMarkAndTheFixedLayout) {
  auto logger = MakeLogger(LOG_DEBUG);
  logger->Log(LOG_FATAL, "f");
  logger->Log(LOG_ERROR, "e");
  logger->Log(LOG_WARN, "w");
  logger->Log(LOG_INFO, "i");
  logger->Log(LOG_DEBUG, "d \xC3\xA9\xF0\x9F\x98\x80");
  logger->Flush();
  const std::string tag = ThreadTag(GetCurrentThreadId());
  EXPECT_EQ(logger->GetCurrentLogContents(), (std::vector<std::string>{
                                                 Stamp + tag + " FATAL - f",
                                                 Stamp + tag + " ERROR - e",
                                                 Stamp + tag + " WARN  - w",
                                                 Stamp + tag + " INFO  - i",
                                                 Stamp + tag + " DEBUG - d \xC3\xA9\xF0\x9F\x98\x80",
                                             }));

  const std::string bytes = ReadBytes(LogFile());
  ASSERT_GE(bytes.size(), 6u);
  // FF FE is the little-endian byte-order mark, followed by the '2' of the year as 32 00.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE" "2\0", 4));
  // "f" CR LF ends the first line; the emoji is a surrogate pair.
  EXPECT_NE(bytes.find(std::string("f\0\r\0\n\0", 6)), std::string::npos);
  // U+1F600 in UTF-16 is D83D DE00, stored low byte first as 3D D8 00 DE.
  EXPECT_NE(bytes.find(std::string("\x3D\xD8\x00\xDE\r\0\n\0", 8)), std::string::npos);

  // A second batch appends without a second mark.
  logger->Log(LOG_INFO, "again");
  logger->Flush();
  const std::string twice = ReadBytes(LogFile());
  // The earlier bytes are unchanged, so the second batch was appended; searching from offset 2
  // skips the first mark.
  EXPECT_EQ(twice.compare(0, bytes.size(), bytes), 0);
  EXPECT_EQ(twice.find("\xFF\xFE", 2), std::string::npos);
  EXPECT_EQ(logger->GetCurrentLogContents().back(), Stamp + tag + " INFO  - again");
}

TEST_F(FileLoggerTest, AFileWithContentGetsNoMark) {
  WriteBytes(LogFile(), std::string("x\0\r\0\n\0", 6));
  auto logger = MakeLogger(LOG_INFO);
  logger->Log(LOG_INFO, "y");
  logger->Flush();
  const std::string bytes = ReadBytes(LogFile());
  EXPECT_EQ(bytes.substr(0, 6), std::string("x\0\r\0\n\0", 6));
  EXPECT_EQ(bytes.find("\xFF\xFE"), std::string::npos);
}

TEST_F(FileLoggerTest, TheFolderIsMadeByTheFirstWriteAndAgainWhenRemoved) {
  const fs::path folder = FDir / "a" / "b";
  auto logger = MakeLogger(LOG_INFO, folder / "svc.log");
  EXPECT_FALSE(fs::exists(folder));
  for (const char* text : {"one", "two"}) {
    logger->Log(LOG_INFO, text);
    logger->Flush();
    ASSERT_EQ(logger->GetCurrentLogContents().size(), 1u);
    EXPECT_NE(logger->GetCurrentLogContents()[0].find(text), std::string::npos);
    // Removing the folder after each line makes the second Log recreate it; each pass sees only
    // its own line.
    fs::remove_all(FDir / "a");
  }
}

TEST_F(FileLoggerTest, LevelLetsThroughItsOwnAndMoreSevereLines) {
  const struct {
    int Level;
    const char* Tags;  // first letters of the tags written
  } cases[] = {{LOG_NONE, ""},     {LOG_FATAL, "F"},    {LOG_ERROR, "FE"},   {LOG_WARN, "FEW"},
               {LOG_INFO, "FEWI"}, {LOG_DEBUG, "FEWID"}, {9, "FEWID"},       {-1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    // Level + 1 keeps the name free of a minus sign, e.g. "level0.log" for -1.
    const fs::path file = FDir / ("level" + std::to_string(c.Level + 1) + ".log");
    auto logger = MakeLogger(c.Level, file);
    for (int level = LOG_FATAL; level <= LOG_DEBUG; ++level) logger->Log(level, "x");
    logger->Flush();
    std::string tags;
    // Stamp is 25 characters and the tag 12, then one space, so offset 25 + 13 is the first letter
    // of the level word.
    for (const std::string& line : logger->GetCurrentLogContents()) tags += line.substr(std::strlen(Stamp) + 13, 1);
    EXPECT_EQ(tags, c.Tags);
    // Nothing let through: the file is not even created.
    EXPECT_EQ(fs::exists(file), *c.Tags != '\0');
  }
}

TEST_F(FileLoggerTest, RollsOverAtTwoMebibytesToTheStampedArchive) {
  // The archive name is the base name plus the clock's stamp in the form yyyymmddhhmmsszzz.
  const fs::path archive = FDir / "svc20240305070809012.log";
  WriteBytes(archive, "an older archive of the same name");
  // One byte short of the limit: appended to.
  WriteBytes(LogFile(), std::string(TFileLogger::RollOverSize - 1, 'a'));
  auto logger = MakeLogger(LOG_ERROR);
  logger->Log(LOG_ERROR, "first");
  logger->Flush();
  EXPECT_GT(fs::file_size(LogFile()), static_cast<uintmax_t>(TFileLogger::RollOverSize));
  EXPECT_EQ(ReadBytes(archive), "an older archive of the same name");

  // At the limit: moved to the archive, replacing the old one, and the notice
  // heads the new file although the level is below INFO.
  WriteBytes(LogFile(), std::string(TFileLogger::RollOverSize, 'b'));
  logger->Log(LOG_ERROR, "second");
  logger->Flush();
  // The old archive of the same name was replaced by the full file of exactly RollOverSize bytes.
  EXPECT_EQ(fs::file_size(archive), static_cast<uintmax_t>(TFileLogger::RollOverSize));
  const std::vector<std::string> lines = logger->GetCurrentLogContents();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" INFO  - Log Rolled Over. File Size Exceded"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" ERROR - second"), std::string::npos);
  EXPECT_EQ(ReadBytes(LogFile()).substr(0, 2), "\xFF\xFE");
}

TEST_F(FileLoggerTest, RollOverPurgesOwnArchivesCreatedMoreThanSevenDaysBeforeToday) {
  const fs::path archive = FDir / "svc20200101000000000.log";
  const fs::path foreign = FDir / "other.log";
  const fs::path lookalike = FDir / "svc-old.log";
  for (const fs::path& file : {archive, foreign, lookalike}) WriteBytes(file, "x");
  // The creation time comes from the file system; the 2020 stamp in the name does not decide age,
  // since the archive survives the first roll-over.
  const TDateTime created = TUtilities::GetFileCreationTime(archive.string());
  ASSERT_GT(created, 0);
  const TDateTime createdDay = TUtilities::DateOf(created);
  auto logger = MakeLogger(LOG_INFO);

  // Each call refills the log to exactly RollOverSize, so every call rolls over.
  const auto rollAt = [&](TDateTime ANow) {
    FNow = ANow;
    WriteBytes(LogFile(), std::string(TFileLogger::RollOverSize, 'c'));
    logger->Log(LOG_INFO, "line");
    logger->Flush();
    return logger->GetCurrentLogContents();
  };
  // Eight days after the day of creation: 7 whole days and some hours before
  // the start of "today", so the archive stays.
  std::vector<std::string> lines = rollAt(createdDay + 8 + 0.5);
  EXPECT_TRUE(fs::exists(archive));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Log Rolled Over"), std::string::npos);

  // A day later it is 8 whole days old: deleted, and the notice says so.
  lines = rollAt(createdDay + 9 + 0.5);
  EXPECT_FALSE(fs::exists(archive));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" INFO  - At least one log file aged out"), std::string::npos) << lines[1];
  // Files that are not this logger's stay, and the full file was archived
  // rather than deleted.
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(lookalike));
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  TUtilities::DecodeDateTime(createdDay + 9 + 0.5, year, month, day, hour, minute, second, ms);
  // The full file was archived under the clock's stamp: half a day past midnight is 12:00:00.000,
  // hence "120000000".
  EXPECT_TRUE(fs::exists(FDir / TUtilities::Format("svc%.4d%.2d%.2d120000000.log", year, month, day)));
}

TEST_F(FileLoggerTest, RollOverKeepsTheFolderWithinItsCapRemovingTheOldestArchivesFirst) {
  // Sparse archives of the roll-over size, oldest stamp first; more than
  // the cap holds. A file of another name is no archive and stays.
  const int archives = static_cast<int>(TFileLogger::MaxFolderBytes / TFileLogger::RollOverSize) + 3;
  const auto archive = [&](int AIndex) { return FDir / TUtilities::Format("svc20240301%.9d.log", AIndex); };
  for (int i = 0; i < archives; ++i) {
    WriteBytes(archive(i), "");
    fs::resize_file(archive(i), TFileLogger::RollOverSize);
  }
  WriteBytes(FDir / "other.log", std::string(1000, 'o'));
  WriteBytes(LogFile(), std::string(TFileLogger::RollOverSize, 'c'));
  auto logger = MakeLogger(LOG_INFO);
  logger->Log(LOG_INFO, "line");
  logger->Flush();

  uintmax_t total = 0;
  // The log file and every archive count toward the cap; other.log is left out of the sum only
  // because it is no archive.
  for (const auto& entry : fs::directory_iterator(FDir.Path()))
    if (entry.path().filename() != "other.log") total += entry.file_size();
  EXPECT_LE(total, static_cast<uintmax_t>(TFileLogger::MaxFolderBytes));
  EXPECT_FALSE(fs::exists(archive(0)));
  EXPECT_FALSE(fs::exists(archive(4)));
  EXPECT_TRUE(fs::exists(archive(5)));
  EXPECT_TRUE(fs::exists(archive(archives - 1)));
  EXPECT_TRUE(fs::exists(FDir / "other.log"));
  const std::vector<std::string> lines = logger->GetCurrentLogContents();
  // The roll-over notice, the removal notice and the logged line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" INFO  - Oldest log files removed: the log folder keeps at most 67108864 bytes"),
            std::string::npos)
      << lines[1];
}

TEST_F(FileLoggerTest, ManyThreadsLoseNoLineAndKeepTheirOrder) {
  auto logger = MakeLogger(LOG_INFO);
  // From here the logger's own thread writes, without Flush.
  ASSERT_TRUE(logger->ThreadStart(false, 0));
  logger->Log(LOG_INFO, "wake");
  // The logger thread writes without being asked.
  ASSERT_TRUE(test::WaitUntil([&] { return logger->GetCurrentLogContents().size() == 1; }));

  constexpr int Threads = 8;
  constexpr int LinesPerThread = 1000;
  std::vector<uint32_t> ids(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t)
    workers.emplace_back([&, t] {
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < LinesPerThread; ++i) logger->Log(LOG_INFO, "worker " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (std::thread& worker : workers) worker.join();
  // Once ThreadStop returns, every queued line is in the file, with the finish notice last.
  ASSERT_TRUE(logger->ThreadStop(true, INFINITE));

  const std::vector<std::string> lines = logger->GetCurrentLogContents();
  // The wake line, 8 × 1000 worker lines and the finish notice.
  ASSERT_EQ(lines.size(), 1u + Threads * LinesPerThread + 1u);
  EXPECT_NE(lines.back().find(" INFO  - Queue Processor Received Should Finish Event"), std::string::npos);
  const std::regex layout(R"(2024-Mar-05 07:08:09\.012 (\[0x[0-9A-F]{8}\]) INFO  - worker (\d+) line (\d+))");
  std::vector<int> next(Threads, 0);
  // Lines of different threads may interleave; only each thread's own order is checked, through
  // next[t].
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[k], match, layout)) << lines[k];
    const int t = std::stoi(match[2]);
    ASSERT_LT(t, Threads);
    // The tag is that of the thread that called Log, not of the logger thread.
    EXPECT_EQ(match[1], ThreadTag(ids[t]));
    ASSERT_EQ(std::stoi(match[3]), next[t]) << "worker " << t << " out of order";
    ++next[t];
  }
}

TEST_F(FileLoggerTest, AnUnwritableFolderIsReportedAndLoggingRecovers) {
  // A plain file where a folder is needed makes creating the folder, and so opening the log, fail.
  WriteBytes(FDir / "blocker", "a file where the folder should be");
  auto logger = MakeLogger(LOG_INFO, FDir / "blocker" / "svc.log");
  logger->Log(LOG_INFO, "lost");
  try {
    logger->Flush();
    ADD_FAILURE() << "no error";
  } catch (const EZorError& e) {
    // make_preferred uses the platform's separator, as the logger's message does.
    const std::string named = (std::filesystem::path("blocker") / "svc.log").make_preferred().string();
    EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
  }

  // On the logger thread the failure goes to standard error and the thread
  // goes on.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(logger->ThreadStart(false, 0));
  logger->Log(LOG_INFO, "also lost");
  ASSERT_TRUE(logger->ThreadStop(true, INFINITE));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Exception In Log processing: Cannot open log file"), std::string::npos) << errors;

  // The lost batches are gone; a usable file takes the next lines.
  logger->SetLogFile(LogFile().string());
  logger->Log(LOG_INFO, "kept");
  logger->Flush();
  EXPECT_EQ(logger->GetCurrentLogContents(),
            std::vector<std::string>{Stamp + ThreadTag(GetCurrentThreadId()) + " INFO  - kept"});
}

TEST_F(FileLoggerTest, AMessageProcTakesTheLinesInsteadOfTheFile) {
  std::vector<std::string> taken;
  // With a sink, Flush hands each formatted line to it and the file is never created.
  TFileLogger logger([&](const std::string& ALine) { taken.push_back(ALine); }, LogFile().string(),
                     [this] { return FNow.load(); });
  logger.SetLoglevel(LOG_INFO);
  logger.Log(LOG_INFO, "to the sink");
  logger.Flush();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], Stamp + ThreadTag(GetCurrentThreadId()) + " INFO  - to the sink");
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST(ProcessLogger, GlobalFunctionsReachTheFileInTheChosenFolder) {
  test::TempDir dir;
  // Whatever happens, the process logger leaves the folder before it goes.
  struct TRestore {
    ~TRestore() {
      TFileLogger::CloseLog();
      TFileLogger::SetLogFolder("");
    }
  } restore;
  TFileLogger::SetLogFolder((dir / "logs").string());
  TFileLogger::SetFileLogLevel(LOG_INFO);
  EXPECT_EQ(fs::path(TFileLogger::CurrentLogFile()).parent_path(), dir / "logs");
  EXPECT_EQ(TFileLogger::LogLevelString(), "LOG_INFO");
  LogInfo("number %d", 5);
  LogDebug("hidden %d", 6);
  // The std::string overload writes the text as it is, so the % stays.
  LogError(std::string("error 100%"));
  LogFatal("fatal");
  TFileLogger::Warn("warned %s", "here");
  TFileLogger::PurgeLog();
  // LogDebug lies below LOG_INFO and is dropped, so four lines remain, in the order of the calls.
  std::vector<std::string> lines = TFileLogger::CurrentLogFileContents();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" INFO  - number 5"), std::string::npos);
  EXPECT_NE(lines[1].find(" ERROR - error 100%"), std::string::npos);
  EXPECT_NE(lines[2].find(" FATAL - fatal"), std::string::npos);
  EXPECT_NE(lines[3].find(" WARN  - warned here"), std::string::npos);

  // CurrentLogLevel returns 9 as set, while LogLevelString gives "UNKNOWN" and LogLevelToString(9)
  // gives "INVALID".
  TFileLogger::SetFileLogLevel(9);
  EXPECT_EQ(TFileLogger::LogLevelString(), "UNKNOWN");
  EXPECT_EQ(TFileLogger::CurrentLogLevel(), 9);
  EXPECT_EQ(TFileLogger::LogLevelToString(9), "INVALID");
  EXPECT_EQ(TFileLogger::LogLevelToString(LOG_WARN), "LOG_WARN");
  EXPECT_EQ(TFileLogger::LogLevelToString(LOG_NONE), "LOG_NONE");

  // Lines logged just before the close reach the file.
  const std::string file = TFileLogger::CurrentLogFile();
  // Level 9 lets DEBUG through, and the line is still queued when CloseLog writes it.
  LogDebug("last words");
  TFileLogger::CloseLog();
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is UTF-16, so the expected text is converted and searched for as raw bytes.
  const std::u16string expected = TUtilities::Utf8ToUtf16(" DEBUG - last words\r\n");
  EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2)),
            std::string::npos);
}

}  // namespace
}  // namespace zor

namespace zor {
namespace {

// The child process logs and exits without closing the log: the exit handler
// must still hand every queued line over. The child's sink is slow (a
// millisecond a line), so lines are still queued when it exits.
TEST(ProcessLoggerDeathTest, LinesLoggedJustBeforeExitAreWritten) {
  // In the "threadsafe" style the child runs the test binary again from the start of this test, so
  // the folder reaches it through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again from the start: it takes the parent's
  // folder from the environment.
  constexpr const char* FolderVariable = "ZOR_TEST_EXIT_LOG_DIR";
  std::optional<test::TempDir> dir;
  std::string folder;
  // In the child the variable is already set, so the child uses the parent's folder and makes no
  // folder of its own.
  if (const char* inherited = std::getenv(FolderVariable)) {
    folder = inherited;
  } else {
    dir.emplace();
    folder = dir->Path().string();
    SetEnvironmentValue(FolderVariable, folder.c_str());
  }
  const std::string sink = folder + "/sink.txt";
  EXPECT_EXIT(
      {
        TFileLogger::SetFileLogLevel(LOG_INFO, [&](const std::string& ALine) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::ofstream(sink, std::ios::app) << ALine << "\n";
        });
        for (int i = 0; i < 100; ++i) LogInfo("line %d", i);
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
  // Cleared so that later tests in this process do not take the folder.
  SetEnvironmentValue(FolderVariable, nullptr);

  std::ifstream in(sink);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The 100 lines plus the finish notice written during shutdown.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_NE(lines[99].find(" INFO  - line 99"), std::string::npos);
  EXPECT_NE(lines[100].find("Queue Processor Received Should Finish Event"), std::string::npos);
}

}  // namespace
}  // namespace zor
