// Runs a fuzz target over every file of the seed folders named on the command line, so the committed
// corpus is replayed by ordinary test builds (no libFuzzer needed). Fails when a folder is missing or
// holds no seed.

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int seeds = 0;
    for (int index = 1; index < argc; ++index) {
        const std::filesystem::path folder(argv[index]);
        if (!std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "no seed folder %s\n", folder.c_str());
            return 1;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++seeds;
        }
    }
    std::printf("replayed %d seeds\n", seeds);
    return seeds > 0 ? 0 : 1;
}
