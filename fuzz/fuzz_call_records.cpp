// The call record file: any bytes as a subscriber's record file, read and
// split into records, one record removed by its index (the file rewritten),
// read and split again.
#include <fuzzer/FuzzedDataProvider.h>

#include <QFile>

#include <cstdlib>

#include "call_records.h"
#include "fuzz_support.h"
#include "text.h"

using namespace corvid;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietQtMessages();
    fuzz::enterPrivateFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int pick = input.ConsumeIntegral<int>();
    const QByteArray file = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    const QString path = QStringLiteral("calledLog13800138000.called");
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(file);
    }

    const std::vector<CallRecord> records = splitCallRecords(readCallRecordFile(path));
    // The index of one of the records, when there are any, else any number.
    const int index = records.empty() ? pick
                                      : textToInt(records[static_cast<size_t>(pick & 0x7fffffff) % records.size()].index);
    removeCallRecord(path, index);
    const std::vector<CallRecord> after = splitCallRecords(readCallRecordFile(path));
    if (after.size() > records.size()) {
        fprintf(stderr, "removing a record added records: %zu before, %zu after\n", records.size(), after.size());
        std::abort();
    }
    return 0;
}
