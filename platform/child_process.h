#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/file_io.h"
#include "platform/process_posix.h"

namespace tervalo {

// Where the child's option file appears: the caller passes "--defaults-extra-file=/dev/fd/3" as
// the first argument after the program's name, the only place MariaDB's clients honour it.
inline constexpr int kOptionFileDescriptor = 3;

// The option file's path as the child sees it: "/dev/fd/3".
inline QString optionFilePath() {
    return QStringLiteral("/dev/fd/%1").arg(kOptionFileDescriptor);
}

struct ChildOptions {
    enum class Input { Null, Pipe };
    enum class Output { Inherit, File, Pipe };

    Input input = Input::Null;             // Pipe: the caller writes with writeInput()
    Output output = Output::Inherit;       // Pipe: the caller reads outputDescriptor()
    QString outputFile;                    // Output::File: a new file (never an existing one), mode 0600
    std::optional<QByteArray> optionFile;  // text read by the child from kOptionFileDescriptor
    bool outlivesParent = false;           // a program handed over (the uploader), not a helper
    // The child leads a process group of its own: a terminal's Ctrl+C does not reach it, and
    // signal() then reaches the programs it starts as well (a script's helpers).
    bool ownProcessGroup = false;
};

// A program run with an argument vector and no command interpreter. Standard error is shared;
// no other descriptor of this process reaches the child; signals start at their defaults and
// unblocked; unless it outlives its parent, the child is killed when this process dies, and when
// this object goes away while it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts arguments[0], looked up on the search path unless it holds a "/". False, with
    // result().error in the system's wording, when there is no process. Only once per object.
    bool start(const QStringList& arguments, const ChildOptions& options = {});

    // Writes every byte to the child's standard input; false when the child no longer reads it
    // (errno EPIPE), without the SIGPIPE that would end this process.
    bool writeInput(const char* data, std::size_t size);
    bool writeInput(const QByteArray& bytes) {
        return writeInput(bytes.constData(), std::size_t(bytes.size()));
    }
    // The child then sees the end of its input.
    void closeInput() { input_.reset(); }
    // The write end of the child's standard input (Input::Pipe), -1 otherwise: for a caller that
    // waits until the child reads before writing.
    int inputDescriptor() const { return input_.get(); }

    // The read end of the child's standard output (Output::Pipe), -1 otherwise.
    int outputDescriptor() const { return output_.get(); }
    // Everything the child writes to its output pipe until it closes it; false on a read error.
    bool readOutput(QByteArray& bytes);

    // True once the child has ended (collected without waiting); result() then holds how.
    bool poll();
    // Waits for the end of the child and returns how it went.
    const SpawnResult& wait();
    // Sends sig to a child not yet collected, and to its whole process group when it leads one;
    // false otherwise.
    bool signal(int sig);
    // Ends a child that still runs and collects it: SIGTERM, then SIGKILL once grace has passed
    // without its end (a zero grace: SIGKILL at once). Returns how it ended; a child that has
    // ended already is only collected.
    const SpawnResult& stop(std::chrono::milliseconds grace);
    // Lets the child run on: a background thread collects it when it ends, so no zombie stays.
    void detach();

    bool running() const { return result_.started && !ended_; }
    const SpawnResult& result() const { return result_; }

private:
    void collected(int status);

    SpawnResult result_;
    bool ended_ = false;
    pid_t pid_ = -1;
    bool outlivesParent_ = false;
    bool ownProcessGroup_ = false;
    UniqueFd input_;
    UniqueFd output_;
};

}  // namespace tervalo
