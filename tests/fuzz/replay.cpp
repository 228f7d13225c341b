// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs the fuzz target once on every file of the given directories, without libFuzzer: the
// seed corpus as a regression test in any build, under valgrind and the sanitizers too.
#include <cstdint>
#include <cstdio>
#include <string>

#include <glib.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; i++) {
        GError *error = nullptr;
        GDir *dir = g_dir_open(argv[i], 0, &error);
        if (!dir) {
            std::fprintf(stderr, "replay: %s\n", error->message);
            g_error_free(error);
            return 1;
        }
        while (const gchar *name = g_dir_read_name(dir)) {
            const std::string path = std::string(argv[i]) + "/" + name;
            gchar *data = nullptr;
            gsize size = 0;
            if (!g_file_get_contents(path.c_str(), &data, &size, nullptr))
                continue;
            std::printf("replay: %s\n", path.c_str());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data), size);
            g_free(data);
            inputs++;
        }
        g_dir_close(dir);
    }
    std::printf("replay: %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
