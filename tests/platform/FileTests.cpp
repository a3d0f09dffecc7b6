/*
 * Exercises a file class against real files: how open flags create and truncate, how locks keep
 * out a second writer, how temporary names are formed, and how buffered writes, seeks and length
 * changes combine. Each test works in its own temporary directory and reads results back through a
 * separate stream, so it sees what has reached the file and not what is still buffered. Open
 * reports failure by its return value and the last error, whereas reads, writes, seeks, flushes
 * and closes throw an exception carrying errno. Writes to /dev/full provoke a full disk without
 * filling one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "WholeFiles.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/FileAttributes.h"

using namespace tolvarn2;

namespace {

// GoogleTest makes a new fixture object for each test, so each gets its own directory and file
// names may repeat between tests.
class Files : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Ok()) << m_dir.Error(); }
    // Names a path below the temporary directory; the tests pass an empty name to mean the
    // directory itself.
    std::string Path(const char* name) const { return m_dir.File(name); }

private:
    peers::TempDir m_dir;
};

// What is in the file after opening it with the given flags and closing it again.
TEST_F(Files, OpenFlagsDecideCreationAndTruncation) {
    const struct {
        UINT flags;
        bool existed;
        bool opens;
        const char* content;  // afterwards; null: the file does not exist
    } cases[] = {
        {CFile::modeCreate | CFile::modeWrite, true, true, ""},
        {CFile::modeCreate | CFile::modeWrite, false, true, ""},
        {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, true, true, "abcdef"},
        {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, false, true, ""},
        {CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite, true, true, ""},
        {CFile::modeWrite, true, true, "abcdef"},
        {CFile::modeWrite, false, false, nullptr},
        {CFile::modeRead, false, false, nullptr},
    };
    // All cases use the same name, so the file is removed first and then written again only where
    // the case wants it to exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags << " existed " << c.existed);
        const std::string path = Path("target.bin");
        ::unlink(path.c_str());
        if (c.existed) {
            ASSERT_TRUE(WriteWholeFile(path, "abcdef"));
        }
        {
            // The inner scope closes the file through its destructor before the status and
            // contents are looked at.
            CFile file;
            EXPECT_EQ(file.Open(path.c_str(), c.flags), c.opens ? TRUE : FALSE);
            EXPECT_EQ(file.IsOpen(), c.opens);
        }
        CFileStatus status;
        // The status call doubles as the existence check: a case with null content expects that
        // the failed open created nothing.
        ASSERT_EQ(CFile::GetStatus(path.c_str(), status), c.content != nullptr ? TRUE : FALSE);
        if (c.content != nullptr) {
            EXPECT_EQ(ReadWholeFile(path), c.content);
        }
    }
}

TEST_F(Files, FailedOpenReportsErrnoWithoutThrowing) {
    const std::string missing = Path("missing/target.bin");
    CFile file;
    CFileException error;
    SetLastError(ERROR_SUCCESS);
    // The folder in the path does not exist, and modeCreate makes only the file, so the open fails
    // with ENOENT.
    EXPECT_FALSE(file.Open(missing.c_str(), CFile::modeCreate | CFile::modeWrite, &error));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(error.m_lOsError, ENOENT);
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_strFileName, missing.c_str());
    EXPECT_FALSE(file.IsOpen());

    // The empty name gives the directory itself, which cannot be opened for writing.
    const std::string directory = Path("");
    EXPECT_FALSE(file.Open(directory.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
    EXPECT_FALSE(file.Open(nullptr, CFile::modeRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

TEST_F(Files, ShareDenyWriteRefusesASecondWriterAndLeavesTheFileAlone) {
    const std::string path = Path("locked.bin");
    CFile first;
    ASSERT_TRUE(first.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
    first.Write("kept", 4);
    // Without this the four bytes could still sit in the buffer, and the read below would find an
    // empty file for the wrong reason.
    first.Flush();

    CFile second;
    SetLastError(ERROR_SUCCESS);
    // These flags would truncate the file if the open went through, so "kept" surviving shows that
    // nothing is cut before the lock is obtained.
    EXPECT_FALSE(second.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(ReadWholeFile(path), "kept");

    // Once the lock is released, the same object that was refused before can open the file;
    // modeNoTruncate keeps the contents.
    first.Close();
    EXPECT_TRUE(second.Open(
        path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite));
}

// A new file is locked from the moment it has a name, and its lock lasts while any
// duplicate of it stays open.
TEST_F(Files, CreateNewMakesOnlyANewFileThatIsLockedFromItsFirstMoment) {
    const std::string path = Path("new.bin");
    // Without modeCreate this opens only a file that already exists, so a refusal below comes from
    // the lock and not from creation.
    const UINT lockedWrite = CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite;
    CFile created;
    ASSERT_TRUE(created.CreateNew(path.c_str()));
    EXPECT_EQ(created.GetFilePath(), path.c_str());
    created.Write("new", 3);
    created.Flush();
    EXPECT_EQ(ReadWholeFile(path), "new");

    CFile other;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(other.CreateNew(path.c_str()));
    // A taken name is reported as such even though the file is locked as well; only an ordinary
    // open meets the lock and gets the sharing violation.
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(other.Open(path.c_str(), lockedWrite));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    CFile duplicate;
    // The duplicate shares the lock, so closing the original below must not let another writer in;
    // only closing the duplicate does.
    ASSERT_TRUE(duplicate.Duplicate(created));
    created.Close();
    EXPECT_FALSE(other.Open(path.c_str(), lockedWrite));
    duplicate.Close();
    EXPECT_TRUE(other.Open(path.c_str(), lockedWrite));
    other.Close();
    EXPECT_EQ(ReadWholeFile(path), "new");

    const std::string missing = Path("missing/new.bin");
    // The object was closed above and can be used again; here the folder is missing, and below the
    // path is empty, which gives the same ENOENT.
    EXPECT_FALSE(created.CreateNew(missing.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_FALSE(created.CreateNew(""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

// The temporary name is the target's with a suffix of 18 bytes; where that would pass the
// folder's 255, the target's name is cut, never inside a character.
TEST_F(Files, CreateBesideNamesTheFileAfterThePathAndKeepsItWithinTheLongestName) {
    // In the last case this character takes up bytes 236 and 237, counted from 0. A cut at 237
    // bytes would keep only its first half, so the whole character is dropped and the stem ends at
    // 236.
    const std::string twoBytes = "\xC3\xA9";  // U+00E9
    const struct {
        const char* name;
        std::string target;
        // The suffix is 12 bytes of ".incomplete-" and 6 varying ones, and 255 - 18 = 237. A
        // target of 237 bytes therefore stays whole, while those of 238 and 255 bytes are both cut
        // to 237.
        std::string stem;  // the temporary name before ".incomplete-XXXXXX"
    } cases[] = {
        {"short", "t.bin", "t.bin"},
        {"fits exactly", std::string(237, 'a'), std::string(237, 'a')},
        {"one byte too long", std::string(238, 'a'), std::string(237, 'a')},
        {"longest name", std::string(255, 'a'), std::string(237, 'a')},
        {"character across the cut", std::string(236, 'a') + twoBytes + "b", std::string(236, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Path(c.target.c_str());
        ASSERT_TRUE(WriteWholeFile(target, "old"));
        CFile file;
        ASSERT_TRUE(file.CreateBeside(target.c_str())) << GetLastError();
        const std::string made = file.GetFilePath().str();
        // The last six characters differ from file to file, so they are cut off before comparing.
        EXPECT_EQ(made.substr(0, made.size() - 6), Path((c.stem + ".incomplete-").c_str()));
        EXPECT_EQ(ReadWholeFile(made), "");
        file.Close();
        ::unlink(made.c_str());
        ::unlink(target.c_str());
    }
}

TEST_F(Files, CurrentPathFollowsTheOpenFileWhereverItAndItsFolderMove) {
    const std::string folder = Path("before");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // CurrentPath reports the path with symbolic links resolved, so the expectation has to be
    // resolved too in case the temporary directory lies behind a link.
    const std::string canonical = std::filesystem::canonical(Path("")).string();
    CFile file;
    ASSERT_TRUE(file.Open((folder + "/a.bin").c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(file.CurrentPath(), (canonical + "/before/a.bin").c_str());
    // First the file is renamed and then the folder around it, so neither part of the name it was
    // opened with is still right.
    ASSERT_EQ(std::rename((folder + "/a.bin").c_str(), (folder + "/b.bin").c_str()), 0);
    ASSERT_EQ(std::rename(folder.c_str(), Path("after").c_str()), 0);
    EXPECT_EQ(file.CurrentPath(), (canonical + "/after/b.bin").c_str());
    // GetFilePath keeps the name given to Open, whatever happens to the file afterwards.
    EXPECT_EQ(file.GetFilePath(), (folder + "/a.bin").c_str());
    file.Close();
    // A closed file can no longer be followed, so CurrentPath falls back to the name it was opened
    // with.
    EXPECT_EQ(file.CurrentPath(), (folder + "/a.bin").c_str());
}

// Relies on a second open with these flags being refused while the lock is held, as the test of
// shareDenyWrite above shows.
TEST_F(Files, DestructionReleasesTheLock) {
    const std::string path = Path("scoped.bin");
    const UINT flags = CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite;
    {
        CFile scoped;
        ASSERT_TRUE(scoped.Open(path.c_str(), flags));
    }
    CFile again;
    EXPECT_TRUE(again.Open(path.c_str(), flags));
}

TEST_F(Files, ResumeWritesFromTheOffsetAfterCuttingOrExtending) {
    const std::string path = Path("resume.bin");
    ASSERT_TRUE(WriteWholeFile(path, "abcdef"));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    EXPECT_EQ(file.GetLength(), 6U);

    // Cuts "abcdef" to "abc"; writing "XY" at offset 3 then gives "abcXY", 5 bytes.
    file.SetLength(3);
    EXPECT_EQ(file.Seek(3, CFile::begin), 3U);
    file.Write("XY", 2);
    EXPECT_EQ(file.GetLength(), 5U);

    // Extending from 5 to 8 bytes fills the gap with three zero bytes, and the "!" lands at offset
    // 8, making 9 in all. Seeking back 2 from position 9 gives 7.
    file.SetLength(8);
    EXPECT_EQ(file.Seek(0, CFile::end), 8U);
    file.Write("!", 1);
    EXPECT_EQ(file.Seek(-2, CFile::current), 7U);
    file.Close();
    // The length is given because the string has zero bytes in it, at which a plain literal would
    // end.
    EXPECT_EQ(ReadWholeFile(path), std::string("abcXY\0\0\0!", 9));
    EXPECT_EQ(file.GetFilePath(), path.c_str());
}

TEST_F(Files, ReadsBackWhatWasWritten) {
    const std::string path = Path("read.bin");
    ASSERT_TRUE(WriteWholeFile(path, "0123456789"));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4U);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Asks for 16 bytes with 6 left: a short count is the normal result near the end, and the next
    // read returns 0 without an error.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 6U);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0U);
}

// Each failing call throws a CFileException by value with the errno of the failure.
template <typename Call>
void ExpectOsError(Call call, int osError, int cause) {
    // A call that does not throw is recorded as a non-fatal failure, so the checks after it in the
    // test still run. Exceptions of other types pass through and fail the test.
    try {
        call();
        ADD_FAILURE() << "no exception; expected errno " << osError;
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_lOsError, osError);
        EXPECT_EQ(error.m_cause, cause);
    }
}

TEST_F(Files, FailuresThrowTheSystemErrorCode) {
    CFile full;
    // On Linux /dev/full can be opened like a file, but every write to it fails with ENOSPC.
    ASSERT_TRUE(full.Open("/dev/full", CFile::modeWrite));
    // Large enough that the write itself has to reach the device; a single byte would only be
    // buffered and fail later.
    ExpectOsError([&] { full.Write(std::string(64 * 1024, 'x').data(), 64 * 1024); }, ENOSPC, CFileException::diskFull);

    const std::string path = Path("errors.bin");
    ASSERT_TRUE(WriteWholeFile(path, "abc"));
    CFile readOnly;
    ASSERT_TRUE(readOnly.Open(path.c_str(), CFile::modeRead));
    // Truncating through a descriptor opened only for reading fails with EINVAL.
    ExpectOsError([&] { readOnly.SetLength(1); }, EINVAL, CFileException::genericException);
    ExpectOsError([&] { readOnly.Seek(-1, CFile::begin); }, EINVAL, CFileException::genericException);
    ExpectOsError([&] { readOnly.Seek(0, 7); }, EINVAL, CFileException::genericException);
    // A small write waits in the buffer: its failure comes with the call that writes it out.
    EXPECT_NO_THROW(readOnly.Write("x", 1));
    // Close writes out the byte held since the call above, which a read-only descriptor refuses
    // with EBADF. The file has to count as closed even though Close threw.
    ExpectOsError([&] { readOnly.Close(); }, EBADF, CFileException::genericException);
    EXPECT_FALSE(readOnly.IsOpen());
    EXPECT_EQ(ReadWholeFile(path), "abc");

    CFile closed;
    ExpectOsError([&] { closed.Write("x", 1); }, EBADF, CFileException::genericException);
    ExpectOsError([&] { closed.Seek(0, CFile::begin); }, EBADF, CFileException::genericException);
    // Closing a file that was never opened is no error, unlike writing or seeking.
    EXPECT_NO_THROW(closed.Close());
}

// Small writes are held back; every call that depends on the file's contents writes
// them out first, so none of them sees the file without them.
TEST_F(Files, WritesAtOffsetsFromSeveralThreadsLandWhereTheyWereAimed) {
    const std::string path = Path("pieces.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
    // A buffered write before them stays where the position put it.
    file.Write("head", 4);
    constexpr int kPieces = 8;
    constexpr UINT kPiece = 5000;
    std::vector<std::thread> writers;
    // Seven threads write the pieces at 5000 to 39999. Starting with the last one makes it likely
    // that the early writes land beyond the current end of the file.
    for (int i = kPieces - 1; i >= 1; --i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. The file is captured by reference, which holds because all threads are joined
        // before Close.
        writers.emplace_back([&file, i] {
            const std::string piece(kPiece, static_cast<char>('a' + i));
            for (UINT done = 0; done < kPiece; done += 1000)
                file.WriteAt(static_cast<UINT>(i) * kPiece + done, piece.data() + done, 1000);
        });
    }
    for (std::thread& writer : writers) writer.join();
    file.Close();
    // Bytes 4 to 4999 are never written and read back as zeros.
    std::string expected = "head" + std::string(kPiece - 4, '\0');
    for (int i = 1; i < kPieces; ++i) expected += std::string(kPiece, static_cast<char>('a' + i));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 40,000 bytes twice.
    EXPECT_TRUE(ReadWholeFile(path) == expected);

    CFile full;
    ASSERT_TRUE(full.Open("/dev/full", CFile::modeWrite));
    // One byte is enough to get the error at once: WriteAt does not hold data back the way Write
    // does.
    ExpectOsError([&] { full.WriteAt(0, "x", 1); }, ENOSPC, CFileException::diskFull);
}

TEST_F(Files, HeldBackWritesAreInTheFileBeforeEveryCallThatLooksAtIt) {
    const std::string path = Path("behind.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    // Six bytes are too few to fill the buffer, so the length below is right only if GetLength
    // counts what is still held back.
    file.Write("abcdef", 6);
    EXPECT_EQ(file.GetLength(), 6U);
    file.Write("gh", 2);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2U);
    file.Write("CD", 2);
    // Up to here "abcdefgh" has become "abCDefgh"; growing it to 9 bytes adds one zero. The
    // position stays at 4, behind "CD", so the "!" written next replaces the "e".
    file.SetLength(9);
    EXPECT_EQ(ReadWholeFile(path), std::string("abCDefgh\0", 9));
    file.Write("!", 1);
    EXPECT_EQ(file.Seek(0, CFile::begin), 0U);
    char back[9] = {};
    EXPECT_EQ(file.Read(back, sizeof back), 9U);
    EXPECT_EQ(std::string(back, 9), std::string("abCD!fgh\0", 9));
    // The read above moved the position to 9, the end of the file, so this write appends.
    file.Write("tail", 4);
    file.Flush();
    EXPECT_EQ(ReadWholeFile(path), std::string("abCD!fgh\0tail", 13));

    // Many small writes and a large one after them keep their order, and Close writes the rest.
    std::string expected;
    // The pieces are 2 to 5 bytes long and add up to 13,890 bytes. The large block must not
    // overtake the part of them still in the buffer.
    for (int i = 0; i < 3000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        file.Write(piece.data(), static_cast<UINT>(piece.size()));
        expected += piece;
    }
    const std::string large(100000, 'L');
    file.Write(large.data(), static_cast<UINT>(large.size()));
    file.Write("end", 3);
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), "abCD!fgh" + std::string(1, '\0') + "tail" + expected + large + "end");

    {
        CFile unclosed;
        ASSERT_TRUE(unclosed.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        unclosed.Write("kept", 4);
    }  // destroyed without Close: the bytes still reach the file
    EXPECT_EQ(ReadWholeFile(path), "kept");
}

// A full disk is reported by the write that fills the buffer, by Flush or by Close, whichever
// meets it first, with the same errno and cause as an unbuffered write would give.
TEST_F(Files, AFullDiskIsReportedByTheCallThatMeetsIt) {
    const std::string kib(1024, 'k');
    CFile atWrite;
    ASSERT_TRUE(atWrite.Open("/dev/full", CFile::modeWrite));
    // Counts the writes that returned normally; the one that throws is not included because the
    // increment is skipped.
    int writes = 0;
    try {
        for (; writes < 1000; ++writes) atWrite.Write(kib.data(), 1024);
        ADD_FAILURE() << "1000 writes of 1 KiB to /dev/full went through";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_lOsError, ENOSPC);
        EXPECT_EQ(error.m_cause, CFileException::diskFull);
    }
    EXPECT_GT(writes, 0);              // the first ones only filled the buffer
    EXPECT_NO_THROW(atWrite.Close());  // what failed is gone, not tried again

    CFile atFlush;
    ASSERT_TRUE(atFlush.Open("/dev/full", CFile::modeWrite));
    atFlush.Write("x", 1);
    ExpectOsError([&] { atFlush.Flush(); }, ENOSPC, CFileException::diskFull);

    CFile atClose;
    ASSERT_TRUE(atClose.Open("/dev/full", CFile::modeWrite));
    atClose.Write("x", 1);
    // The error must not leave the file open: Close reports it and closes all the same.
    ExpectOsError([&] { atClose.Close(); }, ENOSPC, CFileException::diskFull);
    EXPECT_FALSE(atClose.IsOpen());
}

TEST_F(Files, AnOpenFileCannotBeOpenedAgain) {
    const std::string path = Path("twice.bin");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    file.Write("one", 3);
    // These flags would empty the file if it were opened again. The refusal must also leave the
    // pending "one" untouched, which reaches the file with the Close below.
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), "one");
}

TEST_F(Files, GetStatusTellsWhetherTheFileExists) {
    const std::string path = Path("status.bin");
    ASSERT_TRUE(WriteWholeFile(path, "12345"));
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(path.c_str(), status));
    EXPECT_EQ(status.m_size, 5U);
    EXPECT_EQ(status.m_attribute, FILE_ATTRIBUTE_NORMAL);
    // An absent file and a null path both give FALSE, with no exception.
    EXPECT_FALSE(CFile::GetStatus(Path("absent.bin").c_str(), status));
    EXPECT_FALSE(CFile::GetStatus(nullptr, status));
}

}  // namespace
