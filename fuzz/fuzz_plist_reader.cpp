// Feeds arbitrary bytes to the property-list reader as a preferences file, saves what it read and
// checks that the saved file is a property list a strict XML reader takes.
#include "plist/plist.h"
#include "plist/plistXml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string folder()
{
    static const std::string dir = [] {
        std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/plistfuzz.XXXXXX");
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return dir;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = folder() + "/prefs.plist";
    std::remove((path + " unreadable").c_str());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    plist doc(path);
    doc.Find("a");
    doc.dumpText();
    doc.error = false; // what the reading said
    doc.Save();
    if (doc.error) {
        std::fprintf(stderr, "save failed: %s\n", doc.errorMessage.c_str());
        std::abort();
    }
    const std::string saved = readAll(path);
    plistDict check;
    std::string why;
    if (!plistReadXml(saved, check, nullptr, &why)) {
        std::fprintf(stderr, "saved file is no property list (%s):\n%s\n", why.c_str(), saved.c_str());
        std::abort();
    }
    return 0;
}
