/*
 * Tests TemporaryFile and OpenFolder. A TemporaryFile is created next to its final name under a
 * hidden or suffixed temporary name and written through fd(). It takes the final name only when
 * committed, and if it is destroyed without a commit its file is removed. leftoverFor recognizes
 * temporary names of either form and gives back the final name each was made for.
 * OpenFolder::openOrCreate opens a real folder, moves aside anything else at the path, and makes
 * missing folders when asked. Each case uses fresh temporary folders and lists their entries to
 * show what remains.
 */
#include "platform/temporary_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/open_folder.h"
#include "tests/support/files.h"
#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// Every entry of the folder, hidden ones too.
QStringList entries(const QString& folder) {
    // Hidden and System also list dot-files and broken links, so a leftover temporary cannot be
    // missed; sorting by name makes the lists comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Restores the process's umask when a case changed it.
class UmaskGuard {
public:
    // umask returns the previous mask, which is kept so the destructor restores it even when an
    // ASSERT ends the case early.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    // A copy would restore the same mask a second time.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// A writer beside `name` in `folder`, through an open folder or by path.
struct Writer {
    // open is declared before file, so it is built first and destroyed last, keeping the folder
    // open for the whole life of the file.
    Writer(const QString& folder, const QString& name, TemporaryName naming, bool byPath)
        : open(OpenFolder::open(folder)) {
        if (byPath)
            file.emplace(QDir(folder).filePath(name), naming, 0600);
        else
            file.emplace(open, name, naming, 0600);
    }
    OpenFolder open;
    // The file is held in an optional so a test can destroy it early with reset() and then check
    // what its destructor left.
    std::optional<TemporaryFile> file;
};

}  // namespace

TEST(TemporaryFile, TakesTheFinalNameOnlyOnceCommittedWithItsModeWhateverTheUmask) {
    // A umask of 0377 would clear the owner's write bit, so a final mode of 0600 shows the mode is
    // set regardless of the umask.
    const struct Row {
        const char* name;
        TemporaryName naming;
        bool byPath;
        mode_t umask;
    } rows[] = {
        {"hidden, open folder", TemporaryName::Hidden, false, 022},
        {"suffixed, by path", TemporaryName::Suffixed, true, 022},
        {"hidden, by path, no umask", TemporaryName::Hidden, true, 0},
        {"suffixed, open folder, a umask that takes the owner's bits", TemporaryName::Suffixed, false, 0377},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString final = dir.filePath(s("Padaria São João_7_20240314.zip"));
        const UmaskGuard mask(row.umask);
        Writer writer(dir.path(), QFileInfo(final).fileName(), row.naming, row.byPath);
        TemporaryFile& file = *writer.file;

        EXPECT_EQ(file.finalPath(), final);
        EXPECT_EQ(QFileInfo(file.path()).absolutePath(), QFileInfo(final).absolutePath());
        // The temporary name must be one leftoverFor recognizes and maps back to the final name.
        EXPECT_EQ(leftoverFor(QFileInfo(file.path()).fileName(), row.naming), QFileInfo(final).fileName());
        ASSERT_TRUE(writeAll(file.fd(), QByteArrayLiteral("conteúdo")));
        // Before the commit, only the temporary name is in the folder.
        EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(file.path()).fileName()});

        // NoReplace succeeds here because nothing holds the final name yet.
        EXPECT_TRUE(file.commit(OnCommit::NoReplace));
        EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(final).fileName()});
        EXPECT_EQ(readBytes(final), QByteArrayLiteral("conteúdo"));
        EXPECT_EQ(modeOf(final), 0600);
        // After a commit, destroying the file must not remove the committed result.
        writer.file.reset();
        EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(final).fileName()});
    }
}

TEST(TemporaryFile, AFileNotCommittedLeavesNothingBehind) {
    for (const bool byPath : {false, true}) {
        for (const TemporaryName naming : {TemporaryName::Hidden, TemporaryName::Suffixed}) {
            SCOPED_TRACE(byPath ? "by path" : "open folder");
            QTemporaryDir dir;
            try {
                Writer writer(dir.path(), s("a.zip"), naming, byPath);
                ASSERT_TRUE(writeAll(writer.file->fd(), QByteArrayLiteral("metade")));
                // Throwing partway through unwinds the Writer, and the TemporaryFile destructor
                // must remove the half-written temporary.
                throw Failure(s("interrompido"));
            } catch (const Failure&) {
            }
            EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(u' ').toStdString();
        }
    }
}

// What stands at the final name: NoReplace never touches it (nor what a link points to), Replace
// takes the name over.
TEST(TemporaryFile, WhatHasTheFinalNameAlready) {
    const struct Row {
        const char* name;
        bool link;
        OnCommit onCommit;
        bool committed;
    } rows[] = {
        {"a file, no replace", false, OnCommit::NoReplace, false},
        {"a link, no replace", true, OnCommit::NoReplace, false},
        {"a file, replace", false, OnCommit::Replace, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString final = dir.filePath(s("a.json"));
        const QString target = outside.filePath(s("alvo"));
        writeBytes(target, "antigo");
        if (row.link)
            ASSERT_TRUE(QFile::link(target, final));
        else
            writeBytes(final, "antigo");

        Writer writer(dir.path(), s("a.json"), TemporaryName::Hidden, false);
        ASSERT_TRUE(writeAll(writer.file->fd(), QByteArrayLiteral("novo")));
        // Under NoReplace, commit returns false when the name is taken; under Replace it takes the
        // name over and returns true.
        EXPECT_EQ(writer.file->commit(row.onCommit), row.committed);
        writer.file.reset();
        // Only a.json remains in every row, so a refused commit still removes its temporary when
        // the file is destroyed.
        EXPECT_EQ(entries(dir.path()), QStringList{s("a.json")});
        EXPECT_EQ(readBytes(final), row.committed ? QByteArrayLiteral("novo") : QByteArrayLiteral("antigo"));
        // The target outside the folder keeps "antigo" in every row, so no commit writes through a
        // link.
        EXPECT_EQ(readBytes(target), QByteArrayLiteral("antigo"));
    }
}

TEST(TemporaryFile, FailuresNameTheFinalPath) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(s("sem-pasta/a.zip"));
    // The system cannot take a name with an embedded NUL, so creation must fail instead of
    // producing a file named "a".
    const QString nul = dir.filePath(s("a")) + QChar(u'\0') + s(".zip");
    for (const QString& final : {missing, nul}) {
        try {
            TemporaryFile file(final, TemporaryName::Suffixed, 0600);
            ADD_FAILURE() << "created";
        } catch (const Failure& e) {
            // The message must name the final path that was asked for, followed by the reason.
            EXPECT_TRUE(e.message().startsWith(s("Não foi possível criar ") + final + s(": ")))
                << e.message().toStdString();
        }
    }
    // Neither failed attempt may leave anything in the folder.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(TemporaryFile, LeftoversAreNamesOfTheWritersOwnForm) {
    // A Hidden leftover is a dot, the final name, a dot and exactly six letters or digits. A
    // Suffixed leftover is the final name, ".tmp-" and six letters or digits, with nothing after.
    // Any name that would give an empty final name maps to nullopt.
    const struct Row {
        const char* name;
        TemporaryName naming;
        std::optional<QString> final;
    } rows[] = {
        {".20240101-000000000-000000.json.Ab12Cd", TemporaryName::Hidden,
         s("20240101-000000000-000000.json")},
        {".a.b.Zz0099", TemporaryName::Hidden, s("a.b")},
        {"20240101-000000000-000000.json.Ab12Cd", TemporaryName::Hidden, std::nullopt},  // not hidden
        {".a.Ab12C", TemporaryName::Hidden, std::nullopt},                               // five characters
        {".a.Ab12Cde", TemporaryName::Hidden, std::nullopt},                             // seven
        {".a.Ab-2Cd", TemporaryName::Hidden, std::nullopt},
        {"..Ab12Cd", TemporaryName::Hidden, std::nullopt},  // for no name
        {"Loja_7_20240314.zip.tmp-Ab12Cd", TemporaryName::Suffixed, s("Loja_7_20240314.zip")},
        {"_7_20240314.zip.tmp-Ab12Cd", TemporaryName::Suffixed, s("_7_20240314.zip")},
        {"Loja_7_20240314.zip.tmp-Ab12Cd.zip", TemporaryName::Suffixed, std::nullopt},
        {"Loja_7_20240314.zip.tmp-Ab12C", TemporaryName::Suffixed, std::nullopt},
        {"Loja_7_20240314.zip.tmpAb12Cd", TemporaryName::Suffixed, std::nullopt},
        {".tmp-Ab12Cd", TemporaryName::Suffixed, std::nullopt},
        {".Loja_7_20240314.zip.Ab12Cd", TemporaryName::Suffixed, std::nullopt},  // the other form
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // nullopt means the name is not a leftover of that form.
        EXPECT_EQ(leftoverFor(s(row.name), row.naming), row.final);
    }
}

// What stands where a folder is opened: a real folder is opened, anything else moved aside under
// the first free ".ilegivel" name; a missing one is made or left missing.
TEST(OpenFolder, OpenOrCreateMovesAsideWhatIsNotAFolder) {
    enum class Standing { Nothing, Folder, File, LinkToFolder };
    const struct Row {
        const char* name;
        Standing standing;
        bool asideTaken;
        OpenFolder::IfMissing ifMissing;
        bool valid;
    } rows[] = {
        {"nothing, made", Standing::Nothing, false, OpenFolder::IfMissing::Make, true},
        {"nothing, left", Standing::Nothing, false, OpenFolder::IfMissing::Leave, false},
        {"a folder", Standing::Folder, false, OpenFolder::IfMissing::Leave, true},
        {"a file, left missing", Standing::File, false, OpenFolder::IfMissing::Leave, false},
        {"a link, the first aside name taken", Standing::LinkToFolder, true, OpenFolder::IfMissing::Make,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        QTemporaryDir outside;
        // The backup folder always exists, so only the last part of the path differs between rows.
        const QString path = dir.filePath(s("backup/chamados"));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(s("backup"))));
        if (row.standing == Standing::Folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        if (row.standing == Standing::File) writeBytes(path, "arquivo");
        if (row.standing == Standing::LinkToFolder) {
            // The link points to a real folder elsewhere; the row expects the link itself to be
            // moved aside rather than followed.
            ASSERT_TRUE(QFile::link(outside.path(), path));
        }
        // Taking the first aside name forces the next free one, ".ilegivel.1".
        if (row.asideTaken) writeBytes(path + s(".ilegivel"), "ocupado");

        QStringList told;
        const OpenFolder folder =
            OpenFolder::openOrCreate(path, row.ifMissing, [&](const QString& aside) { told.append(aside); });
        EXPECT_EQ(folder.valid(), row.valid);
        if (row.valid) {
            EXPECT_EQ(folder.path(), path);
            EXPECT_TRUE(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
        } else {
            // Under Leave, a file at the path is moved aside and nothing new is made, so the path
            // ends up empty.
            EXPECT_FALSE(QFileInfo::exists(path));
        }
        if (row.standing == Standing::Nothing || row.standing == Standing::Folder) {
            EXPECT_TRUE(told.isEmpty());
            if (row.standing == Standing::Nothing && row.valid) {
                // A folder that openOrCreate makes gets mode 0700.
                EXPECT_EQ(modeOf(path), 0700);
            }
            continue;
        }
        const QString aside = path + (row.asideTaken ? s(".ilegivel.1") : s(".ilegivel"));
        EXPECT_EQ(told, QStringList{aside});
        EXPECT_EQ(QFileInfo(aside).isSymLink(), row.standing == Standing::LinkToFolder);
        // The outside folder stays empty, because moving a link aside renames only the link and
        // never touches what it points to.
        EXPECT_TRUE(entries(outside.path()).isEmpty());
        if (row.asideTaken) {
            // Whatever held the first aside name is left as it was.
            EXPECT_EQ(readBytes(path + s(".ilegivel")), QByteArrayLiteral("ocupado"));
        }
    }
}

TEST(OpenFolder, OpenOrCreateMakesTheFoldersAboveAndRefusesWhatItCannotOpen) {
    QTemporaryDir dir;
    const QString deep = dir.filePath(s("programa/backup/chamados"));
    // Make creates every missing folder above the last one, not only the last level.
    EXPECT_TRUE(OpenFolder::openOrCreate(deep, OpenFolder::IfMissing::Make, {}).valid());
    EXPECT_TRUE(QFileInfo(deep).isDir());

    // Nothing to move aside, nothing to make: a name under a file.
    writeBytes(dir.filePath(s("arquivo")), "x");
    const QString under = dir.filePath(s("arquivo/chamados"));
    for (const OpenFolder::IfMissing ifMissing :
         {OpenFolder::IfMissing::Leave, OpenFolder::IfMissing::Make}) {
        try {
            // In both modes a Failure naming the path is expected: the file is above the path, not
            // at it, so there is nothing to move aside and nowhere to make a folder.
            OpenFolder::openOrCreate(under, ifMissing, {});
            ADD_FAILURE() << "opened";
        } catch (const Failure& e) {
            EXPECT_TRUE(e.message().contains(under)) << e.message().toStdString();
        }
    }
}
