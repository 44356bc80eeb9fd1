// Writes a large, deterministic RIB scene for the throughput benchmark.
//
//   vorn8_gen_rib [--mb N] [--seed S] FILE
//
// The scene is mostly PointsPolygons grids (counts, indices, "P", some "N"
// and "st") inside nested AttributeBegin/TransformBegin blocks, with the
// statements around them that exporters write: identifiers, colours, surfaces
// with parameters, transforms, the odd Sphere and Polygon, comment lines and
// trailing comments. About one object in four uses CR LF line ends, the rest
// LF; some index lists stand on one line of several kilobytes.
//
// The first line carries a marker with the format version, seed and target
// size. When FILE already exists with that marker and at least the target
// size it is kept, so repeated benchmark runs skip the generation. The file
// is written under a temporary name and renamed into place, so an
// interrupted run never leaves a file that looks complete. Prints "reused"
// or "generated" on success.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFormatVersion = 1;

// splitmix64: tiny, fast and identical on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }
    bool chance(std::uint32_t oneIn) { return below(oneIn) == 0; }

private:
    std::uint64_t state_;
};

// Buffered output with the number formatting done by hand: snprintf would
// make generating a few hundred megabytes take far longer than reading them.
class Writer {
public:
    explicit Writer(std::FILE* file) : file_(file) { buffer_.reserve(kFlushAt + 65536); }
    ~Writer() { flush(); }

    void setCrLf(bool on) { crlf_ = on; }
    void text(const char* s) { buffer_.append(s); }
    void text(const std::string& s) { buffer_.append(s); }
    void ch(char c) { buffer_.push_back(c); }
    void indent(int level) { buffer_.append(static_cast<std::size_t>(level) * 2, ' '); }
    void newline() {
        if (crlf_) buffer_.push_back('\r');
        buffer_.push_back('\n');
        if (buffer_.size() >= kFlushAt) flush();
    }
    void line(int level, const char* s) {
        indent(level);
        text(s);
        newline();
    }

    void integer(std::int64_t v) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        std::uint64_t u = negative ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) buffer_.push_back('-');
        while (n > 0) buffer_.push_back(digits[--n]);
    }

    // A fixed-point number given in millionths, printed with `decimals`
    // places (1..6) and trailing zeros dropped, as exporters print floats:
    // -1234567 -> "-1.234567", 500000 -> "0.5", 2000000 -> "2".
    void fixed(std::int64_t millionths, int decimals = 6) {
        static constexpr std::int64_t kScale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
        std::int64_t step = kScale[decimals];
        std::int64_t v = millionths / step;  // truncates toward zero
        if (v < 0) {
            buffer_.push_back('-');
            v = -v;
        }
        std::int64_t unit = kScale[0] / step;
        integer(v / unit);
        std::int64_t frac = v % unit;
        if (frac == 0) return;
        char digits[8];
        int n = decimals;
        for (int i = n - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        while (n > 0 && digits[n - 1] == '0') --n;
        buffer_.push_back('.');
        buffer_.append(digits, static_cast<std::size_t>(n));
    }

    std::uint64_t size() const { return written_ + buffer_.size(); }
    bool failed() const { return failed_; }

    void flush() {
        if (buffer_.empty()) return;
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
        written_ += buffer_.size();
        buffer_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* file_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    bool crlf_ = false;
    bool failed_ = false;
};

std::string marker(unsigned seed, std::uint64_t targetBytes) {
    char text[128];
    std::snprintf(text, sizeof text, "# vorn8-bench-scene v%d seed=%u bytes=%" PRIu64,
                  kFormatVersion, seed, targetBytes);
    return text;
}

// Whether `path` is a finished scene for these parameters.
bool reusable(const std::string& path, const std::string& expected, std::uint64_t targetBytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < targetBytes) {
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char first[256] = {};
    char second[256] = {};
    bool ok = std::fgets(first, sizeof first, f) != nullptr &&
              std::fgets(second, sizeof second, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    std::string line(second);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line == expected;
}

const char* const kSurfaces[] = {"plastic", "matte", "metal", "shinymetal", "paintedplastic"};
const char* const kParts[] = {"hull", "wing", "strut", "panel", "rock", "leaf", "bolt", "rail"};

class SceneWriter {
public:
    SceneWriter(Writer& out, unsigned seed) : out_(out), rng_(seed) {}

    void header(const std::string& mark) {
        out_.line(0, "##RenderMan RIB");
        out_.line(0, mark.c_str());
        out_.line(0, "# Generated benchmark scene: grids, spheres and polygons in nested blocks.");
        out_.line(0, "version 3.03");
        out_.line(0, "Display \"bench.0001\" \"file\" \"rgba\"");
        out_.line(0, "Format 640 480 1");
        out_.line(0, "Projection \"perspective\" \"fov\" [45]");
        out_.line(0, "FrameBegin 1");
        out_.line(1, "Translate 0 -2.5 40   # camera distance");
        out_.line(1, "Rotate -20 1 0 0");
        out_.line(1, "WorldBegin");
        out_.line(2, "LightSource \"ambientlight\" 1 \"intensity\" [0.25]");
        out_.line(
            2,
            "LightSource \"distantlight\" 2 \"intensity\" [0.9] \"from\" [5 8 -6] \"to\" [0 0 0]");
    }

    void footer() {
        out_.setCrLf(false);
        out_.line(1, "WorldEnd");
        out_.line(0, "FrameEnd");
        out_.line(0, "# end of scene");
    }

    // One group: an attribute block holding a few objects, each in its own
    // attribute and transform block.
    void group() {
        ++groups_;
        out_.setCrLf(rng_.chance(4));
        out_.indent(2);
        out_.text("AttributeBegin   # group ");
        out_.integer(groups_);
        out_.newline();
        out_.indent(3);
        out_.text("Attribute \"identifier\" \"name\" [\"group_");
        out_.integer(groups_ % 512);
        out_.text("\"]");
        out_.newline();
        transform(3);
        std::uint32_t objects = 2 + rng_.below(5);
        for (std::uint32_t i = 0; i < objects; ++i) object(3);
        out_.line(2, "AttributeEnd");
    }

private:
    // A coordinate in millionths within +-range units.
    std::int64_t coord(std::int64_t range) {
        return static_cast<std::int64_t>(
                   rng_.below(static_cast<std::uint32_t>(2 * range * 1000000 + 1))) -
               range * 1000000;
    }

    void transform(int level) {
        out_.indent(level);
        out_.text("Translate ");
        out_.fixed(coord(20));
        out_.ch(' ');
        out_.fixed(coord(5));
        out_.ch(' ');
        out_.fixed(coord(20));
        out_.newline();
        out_.indent(level);
        out_.text("Rotate ");
        out_.fixed(static_cast<std::int64_t>(rng_.below(360000)) * 1000, 3);
        out_.text(" 0 1 0");
        out_.newline();
    }

    void object(int level) {
        ++objects_;
        const char* part = kParts[rng_.below(8)];
        if (rng_.chance(6)) {
            out_.indent(level);
            out_.text("# ");
            out_.text(part);
            out_.text(" ");
            out_.integer(objects_);
            out_.text(", exported from layer ");
            out_.integer(rng_.below(12));
            out_.newline();
        }
        out_.line(level, "AttributeBegin");
        int inner = level + 1;
        out_.indent(inner);
        out_.text("Attribute \"identifier\" \"name\" [\"");
        out_.text(part);
        out_.ch('_');
        out_.integer(objects_ % 4096);
        out_.text("\"]");
        out_.newline();
        out_.indent(inner);
        out_.text("Color [");
        out_.fixed(rng_.below(1000000), 6);
        out_.ch(' ');
        out_.fixed(rng_.below(1000000), 6);
        out_.ch(' ');
        out_.fixed(rng_.below(1000000), 6);
        out_.ch(']');
        out_.newline();
        out_.indent(inner);
        out_.text("Surface \"");
        out_.text(kSurfaces[rng_.below(5)]);
        out_.text("\" \"Ks\" [");
        out_.fixed(rng_.below(1000) * 1000, 3);
        out_.text("] \"Kd\" [");
        out_.fixed(rng_.below(1000) * 1000, 3);
        out_.text("] \"roughness\" [");
        out_.fixed(rng_.below(500) * 1000 + 1000, 3);
        out_.text("]");
        if (rng_.chance(3)) out_.text("   # tuned by hand");
        out_.newline();
        out_.line(inner, "TransformBegin");
        transform(inner + 1);
        std::uint32_t kind = rng_.below(20);
        if (kind == 0) {
            sphere(inner + 1);
        } else if (kind == 1) {
            polygon(inner + 1);
        } else {
            grid(inner + 1);
        }
        out_.line(inner, "TransformEnd");
        out_.line(level, "AttributeEnd");
    }

    void sphere(int level) {
        std::int64_t r = 200000 + rng_.below(3000000);
        out_.indent(level);
        out_.text("Sphere ");
        out_.fixed(r);
        out_.text(" -");
        out_.fixed(r);
        out_.ch(' ');
        out_.fixed(r);
        out_.text(" 360");
        out_.newline();
    }

    void polygon(int level) {
        std::uint32_t n = 3 + rng_.below(6);
        out_.indent(level);
        out_.text("Polygon \"P\" [");
        for (std::uint32_t i = 0; i < n * 3; ++i) {
            if (i != 0) out_.ch(' ');
            out_.fixed(coord(3));
        }
        out_.ch(']');
        out_.newline();
    }

    // A grid of (cols x rows) quads, slightly jittered so every coordinate is
    // a distinct realistic number.
    void grid(int level) {
        std::uint32_t cols = 4 + rng_.below(21);
        std::uint32_t rows = 4 + rng_.below(21);
        std::uint32_t faces = cols * rows;
        std::uint32_t verts = (cols + 1) * (rows + 1);
        bool normals = rng_.chance(3);
        bool st = rng_.chance(4);

        out_.indent(level);
        out_.text("PointsPolygons");
        if (rng_.chance(5)) {
            out_.text("   # ");
            out_.integer(faces);
            out_.text(" quads");
        }
        out_.newline();

        // Counts.
        out_.indent(level + 1);
        out_.ch('[');
        for (std::uint32_t f = 0; f < faces; ++f) {
            if (f != 0) {
                if (f % 32 == 0) {
                    out_.newline();
                    out_.indent(level + 2);
                } else {
                    out_.ch(' ');
                }
            }
            out_.ch('4');
        }
        out_.ch(']');
        out_.newline();

        // Indices: usually eight quads a line, sometimes one long line.
        bool oneLine = rng_.chance(8);
        out_.indent(level + 1);
        out_.ch('[');
        for (std::uint32_t f = 0; f < faces; ++f) {
            std::uint32_t r = f / cols;
            std::uint32_t c = f % cols;
            std::uint32_t a = r * (cols + 1) + c;
            if (f != 0) {
                if (!oneLine && f % 8 == 0) {
                    out_.newline();
                    out_.indent(level + 2);
                } else {
                    out_.text("  ");
                }
            }
            out_.integer(a);
            out_.ch(' ');
            out_.integer(a + 1);
            out_.ch(' ');
            out_.integer(a + cols + 2);
            out_.ch(' ');
            out_.integer(a + cols + 1);
        }
        out_.ch(']');
        out_.newline();

        // Positions: four vertices a line.
        std::int64_t sx = 50000 + rng_.below(400000);
        std::int64_t sz = 50000 + rng_.below(400000);
        out_.indent(level + 1);
        out_.text("\"P\" [");
        for (std::uint32_t v = 0; v < verts; ++v) {
            if (v != 0) {
                if (v % 4 == 0) {
                    out_.newline();
                    out_.indent(level + 2);
                } else {
                    out_.text("  ");
                }
            }
            std::int64_t x = (static_cast<std::int64_t>(v % (cols + 1)) - cols / 2) * sx;
            std::int64_t z = (static_cast<std::int64_t>(v / (cols + 1)) - rows / 2) * sz;
            out_.fixed(x + coord(1) / 20);
            out_.ch(' ');
            out_.fixed(coord(2));
            out_.ch(' ');
            out_.fixed(z + coord(1) / 20);
        }
        out_.ch(']');
        out_.newline();

        if (normals) {
            out_.indent(level + 1);
            out_.text("\"N\" [");
            for (std::uint32_t v = 0; v < verts; ++v) {
                if (v != 0) {
                    if (v % 4 == 0) {
                        out_.newline();
                        out_.indent(level + 2);
                    } else {
                        out_.text("  ");
                    }
                }
                out_.fixed(coord(1) / 4);
                out_.ch(' ');
                out_.fixed(900000 + rng_.below(100000));
                out_.ch(' ');
                out_.fixed(coord(1) / 4);
            }
            out_.ch(']');
            out_.newline();
        }
        if (st) {
            out_.indent(level + 1);
            out_.text("\"st\" [");
            for (std::uint32_t v = 0; v < verts; ++v) {
                if (v != 0) {
                    if (v % 6 == 0) {
                        out_.newline();
                        out_.indent(level + 2);
                    } else {
                        out_.text("  ");
                    }
                }
                out_.fixed(static_cast<std::int64_t>(v % (cols + 1)) * 1000000 / cols, 4);
                out_.ch(' ');
                out_.fixed(static_cast<std::int64_t>(v / (cols + 1)) * 1000000 / rows, 4);
            }
            out_.ch(']');
            out_.newline();
        }
    }

    Writer& out_;
    Random rng_;
    std::uint64_t groups_ = 0;
    std::uint64_t objects_ = 0;
};

int usage() {
    std::fprintf(stderr, "Usage: vorn8_gen_rib [--mb N] [--seed S] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long megabytes = 256;
    unsigned seed = 1;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--mb" || arg == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0') return usage();
            if (arg == "--mb") {
                megabytes = value;
            } else {
                seed = static_cast<unsigned>(value);
            }
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty() || megabytes == 0) return usage();

    const std::uint64_t target = static_cast<std::uint64_t>(megabytes) << 20;
    const std::string mark = marker(seed, target);
    if (reusable(path, mark, target)) {
        std::puts("reused");
        return 0;
    }

    const std::string temp = path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "vorn8_gen_rib: cannot create %s: %s\n", temp.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool ok = true;
    {
        Writer out(file);
        SceneWriter scene(out, seed);
        scene.header(mark);
        // Leave room for the footer; a group is a few tens of kilobytes.
        while (out.size() < target) scene.group();
        scene.footer();
        out.flush();
        ok = !out.failed();
    }
    if (std::fclose(file) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vorn8_gen_rib: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    std::puts("generated");
    return 0;
}
