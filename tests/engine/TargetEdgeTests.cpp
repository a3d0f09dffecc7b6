// What a download leaves on disk where the target's folder, name or owner is unusual, or
// another download reaches for the same target: against a private nginx and our fault server.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingDownloader.h"
#include "SmallDisk.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Errors.h"

using namespace tolvarn2;

using peers::PatternBytes;

namespace {

constexpr std::size_t kFileSize = 100000;
constexpr std::size_t kCut = 30000;
constexpr auto kBound = std::chrono::seconds(30);  // only a hung download takes this long

const std::string kLocked =
    "An error occured while opening the file to be downloaded, Error:The file is locked: another download is writing "
    "to it";

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string FirstError(const RecordingDownloader& d) { return d.errors.empty() ? "" : d.errors.front(); }

// While it lives, this thread's file accesses are checked as nobody's when the test runs as
// root, who could write any folder; without root they are the user's own already.
class FilesAsAUser {
public:
    FilesAsAUser() {
        if (::geteuid() != 0) return;
        ::setfsgid(Gid());
        ::setfsuid(Uid());
    }
    ~FilesAsAUser() {
        if (::geteuid() != 0) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    FilesAsAUser(const FilesAsAUser&) = delete;
    FilesAsAUser& operator=(const FilesAsAUser&) = delete;

    // Gives path to that user; called before the accesses are checked as the user.
    static void Own(const std::string& path) {
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(path.c_str(), Uid(), Gid()), 0) << path;
        }
    }

private:
    static uid_t Uid() {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody != nullptr ? nobody->pw_uid : 65534;
    }
    static gid_t Gid() {
        const passwd* nobody = ::getpwnam("nobody");
        return nobody != nullptr ? nobody->pw_gid : 65534;
    }
};

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Runs an action once, at the first stage boundary of its download: after Download has
// begun and before the target is opened.
class StagedDownloader : public RecordingDownloader {
public:
    std::function<void()> atFirstStage;
    bool IsAborted() override {
        if (atFirstStage) std::exchange(atFirstStage, nullptr)();
        return RecordingDownloader::IsAborted();
    }
};

class TargetEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new peers::Nginx;
        fault = new peers::FaultServer;
        nginx->PutFile("a.bin", kFileSize);
        // The whole file cut after kCut bytes; a range from anywhere else whole to the end.
        fault->Route("/cut-at-first", [](peers::Connection& c) {
            const std::string range = c.Request().Header("range");
            const std::size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
            std::string head = from == 0
                                   ? "HTTP/1.1 200 OK\r\n"
                                   : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                         "-" + std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize) + "\r\n";
            head += "Content-Length: " + std::to_string(kFileSize - from) + "\r\n\r\n";
            c.Send(head + PatternBytes(from, from == 0 ? kCut : kFileSize - from));
            if (from == 0) c.Reset();
        });
    }
    static void TearDownTestSuite() {
        delete fault;
        delete nginx;
    }
    void SetUp() override {
        ASSERT_TRUE(nginx->Ok()) << nginx->Error();
        ASSERT_TRUE(fault->Ok()) << fault->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        target = dir.File("target.bin");
        // Another user may pass through, as through the folders above a home.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
    }

    static peers::Nginx* nginx;
    static peers::FaultServer* fault;
    peers::TempDir dir;
    std::string target;
};

peers::Nginx* TargetEdges::nginx = nullptr;
peers::FaultServer* TargetEdges::fault = nullptr;

// Both downloads look for the target before either has made it; the second opens it while
// the first writes it.
TEST_F(TargetEdges, SecondDownloadOfANewTargetFailsLockedAndLeavesTheFirstOnesFile) {
    RecordingDownloader first;
    first.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    first.m_targetPath = target.c_str();
    std::promise<void> writing;
    std::promise<void> secondDone;
    std::shared_future<void> secondDoneSeen = secondDone.get_future().share();
    first.onFirstProgress = [&] {
        writing.set_value();
        secondDoneSeen.wait_for(kBound);
    };
    std::future<bool> firstResult;

    StagedDownloader second;
    second.m_url = nginx->HttpUrl("/files/a.bin").c_str();
    second.m_targetPath = target.c_str();
    second.atFirstStage = [&] {
        firstResult = std::async(std::launch::async, [&first] { return first.Download(); });
        writing.get_future().wait_for(kBound);
    };
    EXPECT_FALSE(second.Download());
    secondDone.set_value();
    ASSERT_TRUE(firstResult.valid());
    ASSERT_EQ(firstResult.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(firstResult.get()) << FirstError(first);
    EXPECT_EQ(second.errors, (std::vector<std::string>{kLocked}));
    EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"target.bin"}));
}

TEST_F(TargetEdges, OverwriteOfATargetWithTheLongestNamesReplacesIt) {
    for (const std::size_t length : {std::size_t{237}, std::size_t{238}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string longName = dir.File(std::string(length, 'n'));
        WriteWholeFile(longName, "old");
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        d.m_targetPath = longName.c_str();
        EXPECT_TRUE(d.Download()) << FirstError(d);
        EXPECT_TRUE(ReadWholeFile(longName) == PatternBytes(0, kFileSize));
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{std::string(length, 'n')}));
        ::unlink(longName.c_str());
    }
}

// A folder the user cannot write takes no temporary file; the old file, which the user may
// write, is written over in place as the status line says, and only from the first byte.
TEST_F(TargetEdges, OverwriteInAFolderThatTakesNoNewFileWritesInPlaceAndSaysSo) {
    const struct {
        const char* name;
        std::string path;
        bool succeeds;
        std::string content;  // of the target afterwards
        std::vector<std::string> errors;
    } cases[] = {
        {"whole file", "/files/a.bin", true, PatternBytes(0, kFileSize), {}},
        {"not found", "/files/none.bin", false, "old", {HttpStatusErrorText(engine::IDS_HTTP_STATUS_ERROR, 404).str()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::string("closed-") + (c.succeeds ? "a" : "b"));
        const std::string old = folder + "/t.bin";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_TRUE(WriteWholeFile(old, "old"));
        ASSERT_EQ(::chmod(old.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl(c.path).c_str();
        d.m_targetPath = old.c_str();
        {
            const FilesAsAUser user;
            EXPECT_EQ(d.Download(), c.succeeds) << FirstError(d);
        }
        EXPECT_EQ(d.errors, c.errors);
        ASSERT_FALSE(d.statuses.empty());
        EXPECT_EQ(d.statuses.front(), "The folder '" + Canonical(folder) +
                                          "' takes no new file, so the old file is written over in place: its old "
                                          "content is lost if this download fails");
        EXPECT_TRUE(ReadWholeFile(old) == c.content);
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"t.bin"}));
        ::chmod(folder.c_str(), 0755);
    }
}

// The old file keeps its room until the new one replaces it: where both do not fit, the
// report says so and names the folder, and the old file stays as it was.
TEST_F(TargetEdges, OverwriteWithoutRoomForASecondCopyFailsNamingTheFolderAndKeepsTheOldFile) {
    // 32 pages; the new file takes 25 of them, so 7 pages of old file leave room for it.
    constexpr std::size_t kDisk = 32 * 4096;
    constexpr std::size_t kRoomLeft = kDisk - 25 * 4096;
    const struct {
        const char* name;
        std::string options;
        std::size_t oldSize;
        UINT report;  // 0: the download succeeds
    } cases[] = {
        {"room exactly for both", "size=" + std::to_string(kDisk), kRoomLeft, 0},
        {"one byte short", "size=" + std::to_string(kDisk), kRoomLeft + 1, engine::IDS_TRANSFER_ERROR},
        {"old file as large as the new", "size=" + std::to_string(kDisk), kFileSize, engine::IDS_TRANSFER_ERROR},
        {"no file entry left", "size=" + std::to_string(kDisk) + ",nr_inodes=2", 10, engine::IDS_FILE_OPEN_ERROR},
    };
    const std::string mountPoint = dir.File("disk");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallDisk disk(mountPoint, c.options);
        if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        const std::string old = mountPoint + "/t.bin";
        const std::string oldContent(c.oldSize, 'o');
        ASSERT_TRUE(WriteWholeFile(old, oldContent));
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        d.m_targetPath = old.c_str();
        EXPECT_EQ(d.Download(), c.report == 0) << FirstError(d);
        if (c.report == 0) {
            EXPECT_TRUE(d.errors.empty()) << FirstError(d);
            EXPECT_TRUE(ReadWholeFile(old) == PatternBytes(0, kFileSize));
        } else {
            const std::string opening = c.report == engine::IDS_TRANSFER_ERROR
                                            ? "An error occurred while downloading the file, Error:"
                                            : "An error occured while opening the file to be downloaded, Error:";
            EXPECT_EQ(
                d.errors, (std::vector<std::string>{opening + "No space left on device: the folder '" + mountPoint +
                                                    "' has no room for the new file beside the old one"}));
            EXPECT_TRUE(ReadWholeFile(old) == oldContent);
        }
        EXPECT_EQ(Entries(mountPoint), (std::vector<std::string>{"t.bin"}));
    }
}

// The rename at the end fails where the folder was made read-only or moved meanwhile: the
// complete new file stays beside the old one, and the report says where it now is.
TEST_F(TargetEdges, FailedRenameKeepsTheCompleteNewFileAndTheReportNamesIt) {
    const struct {
        const char* name;
        std::function<void(const std::string& folder, const std::string& moved)> meanwhile;
        bool folderMoves;
        std::string cause;
    } cases[] = {
        {"folder made read-only", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0555); },
            false, "Permission denied"},
        {"folder moved",
            [](const std::string& folder, const std::string& moved) { ::rename(folder.c_str(), moved.c_str()); }, true,
            "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders within one of the user's, which the user may change.
        const std::string room = dir.File(c.folderMoves ? "moving" : "closing");
        const std::string folder = room + "/before";
        const std::string moved = room + "/after";
        for (const std::string& made : {room, folder}) {
            ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
            FilesAsAUser::Own(made);
        }
        ASSERT_TRUE(WriteWholeFile(folder + "/t.bin", "old"));
        ASSERT_EQ(::chmod((folder + "/t.bin").c_str(), 0666), 0);
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        d.m_targetPath = (folder + "/t.bin").c_str();
        d.onFirstProgress = [&] { c.meanwhile(folder, moved); };
        {
            const FilesAsAUser user;
            EXPECT_FALSE(d.Download());
        }
        const std::string now = c.folderMoves ? moved : folder;
        const std::vector<std::string> entries = Entries(now);
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(entries[0], "t.bin");
        EXPECT_EQ(entries[1].substr(0, 17), "t.bin.incomplete-");
        EXPECT_EQ(d.errors,
            (std::vector<std::string>{"An error occurred while downloading the file, Error:" + c.cause +
                                      ": the complete new file is '" + Canonical(now) + "/" + entries[1] + "'"}));
        EXPECT_TRUE(ReadWholeFile(now + "/" + entries[1]) == PatternBytes(0, kFileSize));
        EXPECT_EQ(ReadWholeFile(now + "/t.bin"), "old");
        ::chmod(now.c_str(), 0755);
    }
}

// Asked to, a failed overwrite keeps what its temporary file received, and a later download
// goes on in it from an offset up to its size; by default the temporary file goes.
TEST_F(TargetEdges, FailedOverwriteKeepsItsTemporaryFileOnlyWhenAskedAndALaterOneResumesIntoIt) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "default");
        ASSERT_TRUE(WriteWholeFile(target, "old"));
        RecordingDownloader d;
        d.m_url = fault->Url("/cut-at-first").c_str();
        d.m_targetPath = target.c_str();
        d.m_keepPartialReplacement = keep;
        EXPECT_FALSE(d.Download());
        EXPECT_EQ(ReadWholeFile(target), "old");
        const std::vector<std::string> entries = Entries(dir.Path());
        if (!keep) {
            EXPECT_TRUE(d.KeptReplacement().IsEmpty());
            EXPECT_EQ(entries, (std::vector<std::string>{"target.bin"}));
            continue;
        }
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(d.KeptReplacement(), (Canonical(dir.Path()) + "/" + entries[1]).c_str());
        EXPECT_TRUE(ReadWholeFile(d.KeptReplacement().str()) == PatternBytes(0, kCut));
    }

    const std::string kept = Entries(dir.Path()).back();
    const struct {
        const char* name;
        ULONGLONG offset;
        std::vector<std::string> errors;  // empty: the resume completes the replacement
    } resumes[] = {
        {"one past the end", kCut + 1,
            {WinHttpErrorText(engine::IDS_RESUME_BEYOND_END, ERROR_INVALID_PARAMETER).str()}},
        {"one byte short", kCut - 1, {}},
        {"exactly at the size", kCut, {}},
    };
    for (const auto& r : resumes) {
        SCOPED_TRACE(r.name);
        if (r.errors.empty()) {
            ASSERT_TRUE(WriteWholeFile(target, "old"));
            ASSERT_TRUE(WriteWholeFile(dir.File(kept), PatternBytes(0, kCut)));
        }
        RecordingDownloader d;
        d.m_url = fault->Url("/cut-at-first").c_str();
        d.m_targetPath = target.c_str();
        d.m_keepPartialReplacement = true;
        d.m_replacementToResume = dir.File(kept).c_str();
        d.m_resumeOffset = r.offset;
        EXPECT_EQ(d.Download(), r.errors.empty()) << FirstError(d);
        EXPECT_EQ(d.errors, r.errors);
        if (r.errors.empty()) {
            EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
            EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"target.bin"}));
            EXPECT_EQ(fault->Requests().back().Header("range"), "bytes=" + std::to_string(r.offset) + "-");
        } else {
            EXPECT_EQ(ReadWholeFile(target), "old");
            EXPECT_TRUE(ReadWholeFile(dir.File(kept)) == PatternBytes(0, kCut));
            EXPECT_EQ(d.KeptReplacement(), dir.File(kept).c_str());
        }
    }
}

// As root, an overwrite leaves the file as a writer in place would: with the old file's owner,
// group and mode, the set-ID bits that a change of owner clears included.
TEST_F(TargetEdges, OverwriteAsRootKeepsTheOldFilesOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const struct {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } cases[] = {
        {"another user's file", nobody->pw_uid, nobody->pw_gid, 0640},
        {"another user's set-user-ID program", nobody->pw_uid, 0, 04755},
        {"root's file of another group, set-group-ID", 0, nobody->pw_gid, 02750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(target, "old"));
        ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        RecordingDownloader d;
        d.m_url = nginx->HttpUrl("/files/a.bin").c_str();
        d.m_targetPath = target.c_str();
        EXPECT_TRUE(d.Download()) << FirstError(d);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_TRUE(ReadWholeFile(target) == PatternBytes(0, kFileSize));
    }
}

}  // namespace
