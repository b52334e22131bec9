// Stand-in for the per-user protection in native test builds, where no such
// service exists: a tagged, masked copy. Only the tests' in-memory registry
// ever holds it.
#include <cstring>
#include <vector>

namespace {
const unsigned char fake_tag[4] = {'T', 'E', 'S', 'T'};
}

bool platform_protect_bytes(const unsigned char* data, size_t length, std::vector<unsigned char>* blob)
{
    blob->assign(fake_tag, fake_tag + 4);
    for (size_t i = 0; i < length; ++i)
        blob->push_back(static_cast<unsigned char>(data[i] ^ (0xA5 + i)));
    return true;
}

bool platform_unprotect_bytes(const std::vector<unsigned char>& blob, std::vector<unsigned char>* plain)
{
    if (blob.size() < 4 || std::memcmp(blob.data(), fake_tag, 4) != 0)
        return false;
    plain->clear();
    plain->reserve(blob.size());
    for (size_t i = 4; i < blob.size(); ++i)
        plain->push_back(static_cast<unsigned char>(blob[i] ^ (0xA5 + (i - 4))));
    return true;
}
