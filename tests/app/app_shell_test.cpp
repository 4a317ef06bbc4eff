/*
 * Tests the program's shell helpers and then the built program itself. The helpers checked are the
 * text an error report shows, the title taken from an executable's path, and the run tuning read
 * from environment variables. The last test starts the real executable with no display variables
 * and expects it to end by itself with status 1. Each table test runs every row and tags a failed
 * check with that row's input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/error_report.h"
#include "app/program.h"

namespace tervalo {
namespace {

// A "." is added only when the last character sorts after ".". Letters, digits and "/" get one;
// ".", "!", a space, "-" and ")" do not. An empty message stays empty.
TEST(ErrorReportText, FullStopOnlyAfterCharactersThatSortAfterTheFullStop) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"Falha ao conectar", "Falha ao conectar."},
        {"Erro 42", "Erro 42."},
        {"Backup realizado.", "Backup realizado."},
        {"Atenção!", "Atenção!"},
        {"termina em espaço ", "termina em espaço "},
        {"Não foi possível concluir a operação", "Não foi possível concluir a operação."},
        {"pasta /", "pasta /."},  // "/" comes right after "."
        {"valor -", "valor -"},   // "-" comes right before it
        {"(sem detalhe)", "(sem detalhe)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorReportText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

// The title is the last path component cut at its first ".", so "Tervalo.bin.old" gives "Tervalo",
// a dot in a folder such as "v1.2" is ignored, and ".hidden" gives an empty title. The rows with
// an extension come back title-cased, including the accented "ÉDITION", while the bare "tervalo"
// keeps its case.
TEST(ApplicationTitle, FileNameWithoutFolderAndExtensionInTitleCase) {
    struct Case {
        const char* path;
        const char* title;
    };
    const std::vector<Case> cases = {
        {"/opt/erp/Tervalo", "Tervalo"},
        {"/opt/erp/TERVALO.EXE", "Tervalo"},
        {"tervalo", "tervalo"},
        {"/opt/v1.2/Tervalo.bin.old", "Tervalo"},
        {"/opt/erp/ÉDITION.exe", "Édition"},
        {"/opt/erp/x", "x"},
        {"/opt/erp/.hidden", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

// TERVALO_THREADS is accepted only from 1 to 256, so "0" and "257" give 0. "0x10" reads as 16,
// while "4x" and "4294967297" give 0 and the latter does not wrap. The stall limit accepts 0 and
// up, "0x10" gives 16, and "-1", "dois" and "" leave it unset.
TEST(RunTuningFrom, ThreadsAndTheStallLimitComeFromTheEnvironmentOnce) {
    const struct {
        const char* threads;  // null: not set
        const char* stall;
        int expectedThreads;
        std::optional<int> expectedStall;
    } rows[] = {
        {nullptr, nullptr, 0, std::nullopt},
        {"1", "2", 1, 2},
        {"256", "0", 256, 0},
        {"257", "-1", 0, std::nullopt},
        {"0", "dois", 0, std::nullopt},
        {"4x", "0x10", 0, 16},
        {"0x10", "", 16, std::nullopt},
        {"4294967297", "", 0, std::nullopt},
        {"", "", 0, std::nullopt},
    };
    for (const auto& r : rows) {
        // An unset variable is shown as "-" in the trace so it can be told apart from an empty
        // value.
        SCOPED_TRACE(std::string(r.threads ? r.threads : "-") + " " + (r.stall ? r.stall : "-"));
        // Each row starts from an empty environment, so nothing set where the tests run can reach
        // runTuningFrom.
        QProcessEnvironment environment;
        if (r.threads) environment.insert(QStringLiteral("TERVALO_THREADS"), QString::fromUtf8(r.threads));
        if (r.stall)
            environment.insert(QStringLiteral("TERVALO_LIMITE_PARADO_SEGUNDOS"), QString::fromUtf8(r.stall));
        const RunTuning tuning = runTuningFrom(environment);
        EXPECT_EQ(tuning.threads, r.expectedThreads);
        EXPECT_EQ(tuning.stallSeconds, r.expectedStall);
    }
}

// With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed and an empty temporary folder as its
// working directory, the program has no display to open a window on. A normal exit with code 1
// within 120 s shows it ended on its own, neither hanging nor crashing.
TEST(Program, StartedWithoutADisplayEndsOnItsOwnWithStatusOne) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromUtf8(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    program.start(QStringLiteral(TERVALO_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForFinished(120000)) << "the program kept waiting with its window open";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace
}  // namespace tervalo
