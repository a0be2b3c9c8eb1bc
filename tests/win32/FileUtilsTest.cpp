// DuplicateFile and RemoveFile against the real file system of the Wine prefix: the folder rule
// for the destination, replacing a file, the error messages with their paths, and the sharing
// rules (writers denied on the source, no sharing on the destination, source and destination
// one file), with the handles released after every failure.
#include <gtest/gtest.h>

#include "platform/win32/files/FileUtils.h"
#include "tests/win32/TestSupport.h"

namespace {

// Replaces "%T" with the scratch folder and "%S" with the source's file name.
std::string Expand(std::string text, const std::string& folder, const std::string& sourceName) {
    for (size_t at; (at = text.find("%T")) != std::string::npos;) {
        text.replace(at, 2, folder);
    }
    for (size_t at; (at = text.find("%S")) != std::string::npos;) {
        text.replace(at, 2, sourceName);
    }
    return text;
}

struct DestinationCase {
    const char* what;
    const char* destination;  // as handed to DuplicateFile; relative ones meet %T as current dir
    const char* expected;     // where the copy must land
};

const DestinationCase kDestinationCases[] = {
    {"existing folder without a trailing backslash", "%T\\out", "%T\\out\\%S"},
    {"existing folder with a trailing backslash", "%T\\out\\", "%T\\out\\%S"},
    {"new file name", "%T\\copy.bin", "%T\\copy.bin"},
    {"relative file name", "copy.bin", "%T\\copy.bin"},
    {"relative folder", "out", "%T\\out\\%S"},
    {"relative path through ..", "out\\..\\up.bin", "%T\\up.bin"},
    {"forward slashes", "%T/out/", "%T\\out\\%S"},
    {"root of a drive: no second backslash", "C:\\", "C:\\%S"},
};

TEST(DuplicateFile, DestinationRule) {
    for (const DestinationCase& c : kDestinationCases) {
        SCOPED_TRACE(c.what);
        test::TempFolder temp("dest");
        ASSERT_TRUE(CreateDirectoryA((temp / "out").c_str(), nullptr));
        // Unique name: one case copies into the root of C:.
        std::string sourceName = "src-" + std::to_string(GetCurrentProcessId()) + ".bin";
        std::string source = temp / sourceName;
        std::string content = test::Pattern(600 * 1024 + 123);  // several chunks, ragged end
        ASSERT_TRUE(test::WriteAll(source, content));
        std::string expected = Expand(c.expected, temp.Path(), sourceName);
        test::RemoveAtEnd cleanup({expected});

        test::CurrentDirectoryScope inTemp(temp.Path());
        DuplicateFile(source, Expand(c.destination, temp.Path(), sourceName));

        EXPECT_EQ(test::ReadAll(expected) == content, true) << expected;
        EXPECT_EQ(test::ReadAll(source) == content, true);
        EXPECT_TRUE(test::IsFree(source));
        EXPECT_TRUE(test::IsFree(expected));
    }
}

TEST(DuplicateFile, ReplacesExistingFileWholly) {
    struct Case {
        const char* what;
        size_t sourceSize;
    } cases[] = {{"shorter source", 1000}, {"empty source", 0}, {"longer source", 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder temp("replace");
        std::string content = test::Pattern(c.sourceSize, 7);
        ASSERT_TRUE(test::WriteAll(temp / "a.map", content));
        ASSERT_TRUE(test::WriteAll(temp / "out.map", std::string(1 << 20, 'x')));
        DuplicateFile(temp / "a.map", temp / "out.map");
        EXPECT_EQ(test::ReadAll(temp / "out.map") == content, true);
    }
}

enum class Raised { Open, Create };

struct ErrorCase {
    const char* what;
    const char* source;
    const char* destination;
    Raised raised;
    const char* message;
};

// Current directory %T, which holds a.map, no folder "gone", and a folder "blocked" in which
// a folder "a.map" stands where the copy would go.
const ErrorCase kErrorCases[] = {
    {"missing source, named as given", "missing.map", "%T\\b.map", Raised::Open,
     "Cannot open file missing.map"},
    {"missing source, absolute", "%T\\missing.map", "%T\\b.map", Raised::Open,
     "Cannot open file %T\\missing.map"},
    {"source is a folder", "%T", "%T\\b.map", Raised::Open, "Cannot open file %T"},
    {"destination in a missing folder", "a.map", "%T\\gone\\b.map", Raised::Create,
     "Cannot create file %T\\gone\\b.map"},
    {"relative destination made absolute", "a.map", "gone\\b.map", Raised::Create,
     "Cannot create file %T\\gone\\b.map"},
    {"missing folder with trailing backslash is named itself", "a.map", "%T\\gone\\",
     Raised::Create, "Cannot create file %T\\gone\\"},
    {"folder rule joins with one backslash", "a.map", "%T\\blocked", Raised::Create,
     "Cannot create file %T\\blocked\\a.map"},
    {"folder rule adds none after a trailing one", "a.map", "%T\\blocked\\", Raised::Create,
     "Cannot create file %T\\blocked\\a.map"},
};

TEST(DuplicateFile, ErrorMessagesNameTheFile) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.what);
        test::TempFolder temp("errors");
        ASSERT_TRUE(test::WriteAll(temp / "a.map", "content"));
        ASSERT_TRUE(CreateDirectoryA((temp / "blocked").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((temp / "blocked\\a.map").c_str(), nullptr));
        test::CurrentDirectoryScope inTemp(temp.Path());
        std::string source = Expand(c.source, temp.Path(), "");
        std::string destination = Expand(c.destination, temp.Path(), "");
        std::string message = Expand(c.message, temp.Path(), "");
        if (c.raised == Raised::Open) {
            try {
                DuplicateFile(source, destination);
                ADD_FAILURE() << "no error";
            } catch (const EFOpenError& e) {
                EXPECT_EQ(e.Message(), message);
            }
        } else {
            try {
                DuplicateFile(source, destination);
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError& e) {
                EXPECT_EQ(e.Message(), message);
            }
            EXPECT_TRUE(test::IsFree(temp / "a.map"));
        }
        EXPECT_FALSE(test::Exists(temp / "b.map"));
        EXPECT_EQ(test::ReadAll(temp / "a.map"), "content");
    }
}

TEST(DuplicateFile, SourceHeldByWriterIsRefused) {
    test::TempFolder temp("writer");
    ASSERT_TRUE(test::WriteAll(temp / "a.map", "half written"));
    {
        test::HeldFile writer(temp / "a.map", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(writer.IsValid());
        try {
            DuplicateFile(temp / "a.map", temp / "b.map");
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file " + (temp / "a.map"));
        }
        EXPECT_FALSE(test::Exists(temp / "b.map"));
    }
    EXPECT_TRUE(test::IsFree(temp / "a.map"));
}

TEST(DuplicateFile, SourceHeldByReaderIsCopied) {
    test::TempFolder temp("reader");
    ASSERT_TRUE(test::WriteAll(temp / "a.map", "finished"));
    test::HeldFile reader(temp / "a.map", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.IsValid());
    DuplicateFile(temp / "a.map", temp / "b.map");
    EXPECT_EQ(test::ReadAll(temp / "b.map"), "finished");
}

TEST(DuplicateFile, DestinationHeldOpenIsLeftIntact) {
    test::TempFolder temp("held");
    ASSERT_TRUE(test::WriteAll(temp / "a.map", "new"));
    ASSERT_TRUE(test::WriteAll(temp / "b.map", "old and in use"));
    {
        test::HeldFile other(temp / "b.map", GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(other.IsValid());
        try {
            DuplicateFile(temp / "a.map", temp / "b.map");
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + (temp / "b.map"));
        }
    }
    EXPECT_EQ(test::ReadAll(temp / "b.map"), "old and in use");
    EXPECT_EQ(test::ReadAll(temp / "a.map"), "new");
    EXPECT_TRUE(test::IsFree(temp / "a.map"));
}

// A BSP chosen from c:\windows makes the converter's output and the result one file.
TEST(DuplicateFile, SourceAndDestinationOneFileInWindowsFolder) {
    std::string name = "tolvane-same-" + std::to_string(GetCurrentProcessId()) + ".map";
    std::string output = "c:\\windows\\" + name;
    test::RemoveAtEnd cleanup({output});
    std::string content = test::Pattern(100 * 1024, 3);
    ASSERT_TRUE(test::WriteAll(output, content));
    try {
        DuplicateFile(output, "c:\\windows\\");
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + output);
    }
    EXPECT_EQ(test::ReadAll(output) == content, true);
    EXPECT_TRUE(test::IsFree(output));
}

// A real read fault: Linux refuses reads of a process's first memory page, which is never
// mapped, so this file opens fine and the first read fails after the destination was created.
// (Writes that fail part-way, on a full drive, are in CopyFaultTest.cpp.)
TEST(DuplicateFile, ReadFailureRemovesDestination) {
    test::TempFolder temp("read fault");
    const std::string source = "Z:\\proc\\self\\mem";
    try {
        DuplicateFile(source, temp.Path());
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Cannot read file " + source);
    }
    EXPECT_FALSE(test::Exists(temp / "mem"));
}

TEST(RemoveFile, RemovesAndIgnoresFailure) {
    test::TempFolder temp("remove");
    ASSERT_TRUE(test::WriteAll(temp / "a.map", "x"));
    RemoveFile(temp / "a.map");
    EXPECT_FALSE(test::Exists(temp / "a.map"));
    RemoveFile(temp / "a.map");  // already gone: no error
    RemoveFile(temp / "missing\\a.map");
    EXPECT_TRUE(test::Exists(temp.Path()));
}

} // namespace
