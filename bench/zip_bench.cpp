// Archives one file with the backup's archive writer, for bench/zip_bench.sh to time:
//   zip_bench FILE ARCHIVE     Zip, read-back included
//   zip_bench --read ARCHIVE   the read-back alone: inflates the entry and checks CRC-32 and size
#include <cstdio>
#include <cstring>

#include <QString>

#include "archive/archive_reader.h"
#include "archive/zip_writer.h"
#include "platform/failure.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_bench FILE ARCHIVE | zip_bench --read ARCHIVE\n");
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "--read") == 0) {
            tervalo::ArchiveReader reader(QString::fromLocal8Bit(argv[2]));
            reader.extract([](const unsigned char*, std::size_t) {});
        } else {
            tervalo::Zip(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        }
    } catch (const tervalo::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
