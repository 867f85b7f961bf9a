/*
 * Locates the test files and reads them whole; the environment variable wins over the built-in
 * folder, and the manifest being present stands for the whole corpus.
 */
#include "Corpus.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace zeltest {

std::string CorpusDir()
{
    if (const char *dir = std::getenv("ZEL_CORPUS_DIR"))
        return dir;
    return ZEL_DEFAULT_CORPUS_DIR;
}

bool HaveCorpus()
{
    struct stat info;
    return stat((CorpusDir() + "/MANIFEST.tsv").c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DataDir()
{
    return ZEL_TEST_DATA_DIR;
}

} // namespace zeltest
