#include "pctool/platform/gbk_text.h"

#include "common/log.h"

#include <cerrno>
#include <iconv.h>

namespace {

constexpr const char* kTag = "platform.gbk_text";
constexpr const char* kGbk = "GBK";
constexpr const char* kUtf8 = "UTF-8";
// U+FFFD, shown for a byte of a file that is not GBK.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// One conversion descriptor per call: iconv keeps shift state in it, and the texts are
// a few dozen bytes, so sharing one across threads is not worth a lock.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            common::logLine(kTag, "iconv_open %s -> %s failed (errno %d)", from, to, errno);
        }
    }
    ~Converter() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; with `lossy`, each byte that cannot be converted becomes
    // `replacement` and the rest goes on. nullopt on the first such byte otherwise.
    std::optional<std::string> run(const std::string& in, bool lossy, const char* replacement) {
        if (!ok()) {
            return std::nullopt;
        }
        std::string out;
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[256];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r != static_cast<std::size_t>(-1)) {
                continue;
            }
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ: a byte sequence that is not valid or has no code in the target;
            // EINVAL: the text ends inside a character.
            if (!lossy) {
                return std::nullopt;
            }
            out += replacement;
            ++src;
            --srcLeft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

std::optional<std::string> GbkFromUtf8(const std::string& utf8) {
    Converter c(kGbk, kUtf8);
    return c.run(utf8, false, "");
}

std::optional<std::string> Utf8FromGbk(const std::string& gbk) {
    Converter c(kUtf8, kGbk);
    return c.run(gbk, false, "");
}

std::string Utf8FromGbkLossy(const std::string& gbk) {
    Converter c(kUtf8, kGbk);
    return c.run(gbk, true, kReplacement).value_or(std::string());
}

bool FitsGbk(const std::string& utf8) {
    return GbkFromUtf8(utf8).has_value();
}

std::size_t GbkWidth(const std::string& utf8) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::optional<std::string> gbk = GbkFromUtf8(utf8.substr(i, length));
        // A character GBK lacks is held to the width of one it has beyond ASCII.
        width += gbk ? gbk->size() : 2;
        i += length;
    }
    return width;
}
