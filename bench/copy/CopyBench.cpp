// Copy throughput of DuplicateFile against the system's CopyFileA on one large file. Runs the
// two in alternating order (which goes first swaps every run, so neither always meets a warmer
// cache), removes each copy after checking its size, and prints the MiB/s of every run and the
// median of the per-run throughput ratios: the two copies of one run follow each other, so they
// meet the same load on a shared machine.
// Usage: tolvane_copy_bench.exe <folder> [size in MiB, 256] [runs, 9]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/files/FileUtils.h"

namespace {

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteSource(const std::string& path, unsigned sizeMiB) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<unsigned> block((1 << 20) / sizeof(unsigned));
    unsigned state = 12345;
    bool ok = true;
    for (unsigned i = 0; i < sizeMiB && ok; i++) {
        for (unsigned& word : block) {
            state = state * 1103515245u + 12345u;
            word = state;
        }
        DWORD written = 0;
        ok = WriteFile(file, block.data(), 1 << 20, &written, nullptr) && written == (1u << 20);
    }
    CloseHandle(file);
    return ok;
}

unsigned long long SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tolvane_copy_bench <folder> [size MiB] [runs]\n");
        return 2;
    }
    std::string folder = argv[1];
    unsigned sizeMiB = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 256;
    int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    std::string source = folder + "\\bench-source.bin";
    std::string ours = folder + "\\bench-duplicate.bin";
    std::string system = folder + "\\bench-copyfile.bin";
    unsigned long long bytes = static_cast<unsigned long long>(sizeMiB) << 20;
    if (!WriteSource(source, sizeMiB)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }

    std::vector<double> oursRates;
    std::vector<double> systemRates;
    std::vector<double> ratios;
    int status = 0;
    for (int run = 0; run < runs && status == 0; run++) {
        double oursSeconds = 0;
        double systemSeconds = 0;
        for (int turn = 0; turn < 2; turn++) {
            bool oursNow = (turn == 0) == (run % 2 == 0);
            double start = Now();
            if (oursNow) {
                try {
                    DuplicateFile(source, ours);
                } catch (const Exception& e) {
                    std::fprintf(stderr, "%s\n", e.Message().c_str());
                    status = 1;
                }
                oursSeconds = Now() - start;
            } else {
                if (!CopyFileA(source.c_str(), system.c_str(), FALSE)) {
                    std::fprintf(stderr, "CopyFileA failed: %lu\n", GetLastError());
                    status = 1;
                }
                systemSeconds = Now() - start;
            }
        }
        if (status == 0 && (SizeOf(ours) != bytes || SizeOf(system) != bytes)) {
            std::fprintf(stderr, "a copy has the wrong size\n");
            status = 1;
        }
        DeleteFileA(ours.c_str());
        DeleteFileA(system.c_str());
        if (status == 0) {
            double mib = static_cast<double>(sizeMiB);
            oursRates.push_back(mib / oursSeconds);
            systemRates.push_back(mib / systemSeconds);
            ratios.push_back(systemSeconds / oursSeconds);
            std::printf("run %d: DuplicateFile %7.1f MiB/s   CopyFileA %7.1f MiB/s   ratio %.2f\n",
                        run + 1, oursRates.back(), systemRates.back(), ratios.back());
        }
    }
    DeleteFileA(source.c_str());
    if (status != 0) {
        return status;
    }
    std::printf("copy of %u MiB, %d runs: median DuplicateFile %.1f MiB/s, CopyFileA %.1f MiB/s, "
                "throughput ratio DuplicateFile/CopyFileA %.2f (median of runs)\n", sizeMiB, runs,
                Median(oursRates), Median(systemRates), Median(ratios));
    return 0;
}
