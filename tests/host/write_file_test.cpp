// The one way out: a file is replaced whole or left as it was, and a
// command's files are refused when an output would land on an input or on
// another output.
#include <cfgdb_host/write_file.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cfgdb::host {
namespace {

namespace fs = std::filesystem;

class WriteFileTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder_ = fs::temp_directory_path() / ("cfgdb-write-file-" + std::to_string(::getpid()));
    fs::remove_all(Folder_);
    fs::create_directories(Folder_);
  }
  void TearDown() override { fs::remove_all(Folder_); }

  std::string At(const std::string &Name) const { return (Folder_ / Name).string(); }

  static std::string Contents(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  // The names in the folder, so a temporary file left behind is seen.
  std::vector<std::string> Names() const {
    std::vector<std::string> Found;
    for (const fs::directory_entry &Entry : fs::directory_iterator(Folder_)) {
      Found.push_back(Entry.path().filename().string());
    }
    std::sort(Found.begin(), Found.end());
    return Found;
  }

  fs::path Folder_;
};

TEST_F(WriteFileTest, ReplacesTheFileAndKeepsItsModeAndItsLinks) {
  const std::string Old = At("old.bin");
  ASSERT_FALSE(WriteFileAtomically(Old, "old bytes").IsError());
  ::chmod(Old.c_str(), 0640);
  fs::create_symlink(Old, At("link.bin"));

  const ErrorOr<void> Written = WriteFileAtomically(At("link.bin"), std::string("new\0bytes", 9));
  ASSERT_FALSE(Written.IsError()) << Written.GetError().Message;
  EXPECT_EQ(Contents(Old), std::string("new\0bytes", 9));
  EXPECT_TRUE(fs::is_symlink(At("link.bin")));
  struct stat Info {};
  ASSERT_EQ(::stat(Old.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.bin", "old.bin"}));
}

// Every name a folder takes is written: one as long as a name can be,
// whose temporary file still needs a name of its own, and a link to a
// file not made yet, which keeps the link and makes the file it names.
TEST_F(WriteFileTest, WritesEveryNameTheFolderTakes) {
  const std::string Longest(255, 'n');
  fs::create_directory(At("made"));
  fs::create_symlink("made/target.bin", At("dangling.bin"));
  fs::create_symlink("dangling.bin", At("chained.bin"));
  const struct {
    std::string Path;
    std::string Written;  // the file that holds the bytes after the write
  } Cases[] = {
      {At(Longest), At(Longest)},
      {At("dangling.bin"), At("made/target.bin")},
      {At("chained.bin"), At("made/target.bin")},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<void> Written = WriteFileAtomically(Case.Path, "bytes of " + Case.Path);
    ASSERT_FALSE(Written.IsError()) << Written.GetError().Message;
    EXPECT_EQ(Contents(Case.Written), "bytes of " + Case.Path);
  }
  EXPECT_TRUE(fs::is_symlink(At("dangling.bin")));
  EXPECT_TRUE(fs::is_symlink(At("chained.bin")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"chained.bin", "dangling.bin", "made", Longest}));
  EXPECT_EQ(fs::directory_iterator(At("made"))->path().filename(), "target.bin");
}

// A name of an open descriptor (/dev/stdout, /dev/fd/N) is written through
// that descriptor, where it stands: `-o /dev/stdout >>log` appends to the
// log instead of replacing it.
TEST_F(WriteFileTest, ADescriptorByNameIsWrittenWhereItStands) {
  const std::string Log = At("log.txt");
  ASSERT_FALSE(WriteFileAtomically(Log, "old line\n").IsError());
  const int Descriptor = ::open(Log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Descriptor, 0);
  const std::string Number = std::to_string(Descriptor);
  for (const std::string &Name : {"/dev/fd/" + Number, "/proc/self/fd/" + Number}) {
    const ErrorOr<void> Written = WriteFileAtomically(Name, Name + "\n");
    EXPECT_FALSE(Written.IsError()) << Written.GetError().Message;
  }
  ::close(Descriptor);
  EXPECT_EQ(Contents(Log), "old line\n/dev/fd/" + Number + "\n/proc/self/fd/" + Number + "\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
}

TEST_F(WriteFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string Old = At("old.bin");
  ASSERT_FALSE(WriteFileAtomically(Old, "old bytes").IsError());
  fs::create_directory(At("folder"));
  fs::create_symlink("loop", At("loop"));
  const struct {
    std::string Path;
    std::string Message;
  } Cases[] = {
      {"/dev/full", "cannot write '/dev/full': No space left on device"},
      {At("folder"), "cannot write '" + At("folder") + "': Is a directory"},
      {At("missing/out.bin"), "cannot write '" + At("missing/out.bin") + "': No such file or directory"},
      {At("loop"), "cannot write '" + At("loop") + "': Too many levels of symbolic links"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<void> Written = WriteFileAtomically(Case.Path, "new bytes");
    ASSERT_TRUE(Written.IsError()) << Case.Path;
    EXPECT_EQ(Written.GetError().Message, Case.Message);
  }
  EXPECT_EQ(Contents(Old), "old bytes");
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "loop", "old.bin"}));
  EXPECT_TRUE(fs::is_symlink(At("loop")));
}

TEST_F(WriteFileTest, AStagedFileReplacesNothingUntilCommittedAndVanishesIfNot) {
  const std::string Old = At("old.bin");
  ASSERT_FALSE(WriteFileAtomically(Old, "old bytes").IsError());
  {
    ErrorOr<StagedFile> Staged = StagedFile::Stage(Old, "new bytes");
    ASSERT_FALSE(Staged.IsError());
    EXPECT_EQ(Contents(Old), "old bytes");
    EXPECT_EQ(Names().size(), 2u);  // the old file and the staged one
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
  EXPECT_EQ(Contents(Old), "old bytes");

  ErrorOr<StagedFile> Staged = StagedFile::Stage(Old, "new bytes");
  ASSERT_FALSE(Staged.IsError());
  ASSERT_FALSE(Staged.Value().Commit().IsError());
  EXPECT_EQ(Contents(Old), "new bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bin"});
}

TEST_F(WriteFileTest, FilesThatCollideAreRefusedNamingBoth) {
  const std::string Image = At("image.bin");
  ASSERT_FALSE(WriteFileAtomically(Image, "image").IsError());
  fs::create_hard_link(Image, At("hard.bin"));
  const std::string Spelled = (Folder_ / "." / "image.bin").string();
  fs::create_symlink("new.bin", At("dangling.bin"));
  const struct {
    std::vector<NamedFile> Inputs;
    std::vector<NamedFile> Outputs;
    std::string Message;  // "" when accepted
  } Cases[] = {
      {{{"IMAGE", Image}}, {{"-o", At("new.bin")}, {"--header", At("new.h")}}, ""},
      {{{"IMAGE", Image}, {"--source", ""}}, {{"-o", "-"}, {"--svg", ""}}, ""},
      {{{"IMAGE", "-"}}, {{"-o", "-"}}, ""},
      {{{"IMAGE", Image}}, {{"-o", Spelled}}, "-o '" + Spelled + "' is the same file as IMAGE '" + Image + "'"},
      {{{"IMAGE", Image}}, {{"-o", At("hard.bin")}}, "-o '" + At("hard.bin") + "' is the same file as IMAGE"},
      {{{"SOURCE", Image}},
       {{"-o", At("x")}, {"--header", At("x")}},
       "--header '" + At("x") + "' is the same file as -o"},
      {{{"IMAGE", Image}},
       {{"-o", At("new.bin")}, {"--svg", At("dangling.bin")}},
       "--svg '" + At("dangling.bin") + "' is the same file as -o"},
      {{{"A", "-"}, {"B", "-"}}, {}, "A and B both read standard input; at most one input can be '-'"},
      {{{"SOURCE", Image}}, {{"-o", "-"}, {"--layout", "-"}}, "-o and --layout both write standard output"},
      // A device is no user's file: two outputs may both discard.
      {{{"SOURCE", Image}}, {{"-o", "/dev/null"}, {"--header", "/dev/null"}}, ""},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<void> Checked = CheckDistinctFiles(Case.Inputs, Case.Outputs);
    if (Case.Message.empty()) {
      EXPECT_FALSE(Checked.IsError()) << Checked.GetError().Message;
    } else {
      ASSERT_TRUE(Checked.IsError()) << Case.Message;
      EXPECT_EQ(Checked.GetError().Message.rfind(Case.Message, 0), 0u) << Checked.GetError().Message;
    }
  }
}

// Standard input or output redirected to a user's file is that file:
// `set - ... -o b.bin <b.bin` and `compile s.toml --layout >>s.toml` are
// refused as `set /dev/stdin ...` is.
TEST_F(WriteFileTest, StandardStreamsOnAFileAreThatFile) {
  const std::string Image = At("image.bin");
  ASSERT_FALSE(WriteFileAtomically(Image, "image").IsError());
  const std::string Report = At("report.txt");
  ASSERT_FALSE(WriteFileAtomically(Report, "report").IsError());
  const struct {
    int Stream;
    std::string RedirectedTo;
    std::vector<NamedFile> Inputs;
    std::vector<NamedFile> Outputs;
    std::string Message;
  } Cases[] = {
      {0, Image, {{"IMAGE", "-"}}, {{"-o", Image}}, "-o '" + Image + "' is the same file as IMAGE (standard input)"},
      {1, Image, {{"SOURCE", Image}}, {{"--layout", "-"}}, "--layout (standard output) is the same file as SOURCE"},
      {1,
       Report,
       {{"IMAGE", Image}},
       {{"the report", "-"}, {"--svg", "/dev/stdout"}},
       "--svg '/dev/stdout' is the same file as the report (standard output)"},
  };
  for (const auto &Case : Cases) {
    const int Saved = ::dup(Case.Stream);
    const int File = ::open(Case.RedirectedTo.c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(File, 0);
    ::dup2(File, Case.Stream);
    ::close(File);
    const ErrorOr<void> Checked = CheckDistinctFiles(Case.Inputs, Case.Outputs);
    ::dup2(Saved, Case.Stream);
    ::close(Saved);
    ASSERT_TRUE(Checked.IsError()) << Case.Message;
    EXPECT_EQ(Checked.GetError().Message.rfind(Case.Message, 0), 0u) << Checked.GetError().Message;
  }
}

// A command stopped while an output is staged (Ctrl-C, a kill, a closed
// pipe) leaves no temporary file behind, and still ends by the signal.
TEST_F(WriteFileTest, ASignalWhileStagedLeavesNoTemporary) {
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      RemoveTemporariesOnSignal();
      ErrorOr<StagedFile> Staged = StagedFile::Stage(At("out.bin"), "staged bytes");
      ::raise(Signal);
      ::_exit(Staged.IsError() ? 3 : 4);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << "signal " << Signal << ", status " << Status;
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "signal " << Signal;
  }
}

}  // namespace
}  // namespace cfgdb::host
