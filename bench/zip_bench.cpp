// Archives one file with the backup's archive writer, for bench/zip_bench.sh to time.
#include <cstdio>

#include <QString>

#include "backup/zip_writer.h"
#include "platform/failure.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_bench FILE ARCHIVE\n");
        return 2;
    }
    try {
        tervalo::Zip(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const tervalo::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
