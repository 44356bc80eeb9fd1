// Writes the deterministic RIB scenes of the benchmarks.
//
//   vorn8_gen_rib [--mb N] [--seed S] FILE
//   vorn8_gen_rib --mesh points|polygons --triangles N [--seed S] FILE
//
// Without --mesh: the large mixed scene of the throughput benchmark.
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
//
// With --mesh: one surface of exactly N triangles over a connected grid
// (rows of quads a-b-c-d, each split into the triangles a-b-d and b-c-d,
// all wound the same way), so inner vertices are shared by six triangles. The
// vertices are a gently rolling height field with six-decimal coordinates.
//   points    one PointsPolygons statement: counts, indices and "P"
//   polygons  the same triangles as N consecutive `Polygon "P" [...]`
//             statements, each repeating the coordinates of its corners
// Both files of one N and seed describe the same surface. The marker line
// names kind, N and seed; a file is reused when it has the marker and the
// closing comment line. Prints "reused" or "generated", then the number of
// distinct vertices the surface uses: "generated vertices=V".
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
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

// The grid surface of the mesh scenes. Quads are numbered row by row; quad
// q = r * cols + c has the corners a = (r, c), b = (r, c + 1), c' = (r + 1,
// c + 1), d = (r + 1, c), vertex (r, c) being number r * (cols + 1) + c.
// Triangle 2q is a-b-d, triangle 2q + 1 is b-c'-d; the surface holds the
// first N triangles, so only the last quad may be half used. Splitting along
// b-d means a half-used last quad ends at d, so every vertex number up to
// the highest one used belongs to some triangle.
class GridSurface {
public:
    GridSurface(std::uint64_t triangles, unsigned seed) : triangles_(triangles) {
        std::uint64_t quads = (triangles + 1) / 2;
        cols_ = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(quads)));
        if (cols_ == 0) cols_ = 1;
        rows_ = static_cast<std::uint32_t>((quads + cols_ - 1) / cols_);
        // The highest vertex the last triangle uses; every vertex up to it
        // is used (the rows above the last by whole quads).
        std::uint32_t last[3];
        corners(triangles - 1, last);
        vertexCount_ = static_cast<std::uint64_t>(std::max({last[0], last[1], last[2]})) + 1;

        // Spacing 0.05 units with a jitter of at most a tenth of it, so
        // neighbouring vertices never share a coordinate triple.
        Random rng(seed * 0x9E3779B9u + 17);
        xyz_.resize(vertexCount_ * 3);
        const std::int64_t step = 50000;
        for (std::uint64_t v = 0; v < vertexCount_; ++v) {
            auto c = static_cast<std::int64_t>(v % (cols_ + 1));
            auto r = static_cast<std::int64_t>(v / (cols_ + 1));
            std::int64_t x = (c - static_cast<std::int64_t>(cols_ / 2)) * step +
                             static_cast<std::int64_t>(rng.below(10001)) - 5000;
            std::int64_t z = (r - static_cast<std::int64_t>(rows_ / 2)) * step +
                             static_cast<std::int64_t>(rng.below(10001)) - 5000;
            double fx = static_cast<double>(x) * 1e-6;
            double fz = static_cast<double>(z) * 1e-6;
            double h =
                1.5 * std::sin(0.21 * fx) * std::cos(0.17 * fz) + 0.4 * std::sin(0.05 * (fx + fz));
            std::int64_t y =
                std::llround(h * 1e6) + static_cast<std::int64_t>(rng.below(2001)) - 1000;
            xyz_[3 * v] = x;
            xyz_[3 * v + 1] = y;
            xyz_[3 * v + 2] = z;
        }
    }

    std::uint64_t triangles() const { return triangles_; }
    std::uint64_t vertexCount() const { return vertexCount_; }

    void corners(std::uint64_t triangle, std::uint32_t out[3]) const {
        std::uint64_t q = triangle / 2;
        auto r = static_cast<std::uint32_t>(q / cols_);
        auto c = static_cast<std::uint32_t>(q % cols_);
        std::uint32_t a = r * (cols_ + 1) + c;
        std::uint32_t b = a + 1;
        std::uint32_t cc = a + cols_ + 2;
        std::uint32_t d = a + cols_ + 1;
        if (triangle % 2 == 0) {
            out[0] = a;
            out[1] = b;
            out[2] = d;
        } else {
            out[0] = b;
            out[1] = cc;
            out[2] = d;
        }
    }

    void point(Writer& out, std::uint32_t v) const {
        out.fixed(xyz_[3 * v]);
        out.ch(' ');
        out.fixed(xyz_[3 * v + 1]);
        out.ch(' ');
        out.fixed(xyz_[3 * v + 2]);
    }

private:
    std::uint64_t triangles_;
    std::uint32_t cols_ = 1;
    std::uint32_t rows_ = 1;
    std::uint64_t vertexCount_ = 0;
    std::vector<std::int64_t> xyz_;  // millionths
};

constexpr int kMeshFormatVersion = 1;
constexpr const char* kMeshTrailer = "# end of mesh scene";

std::string meshMarker(const std::string& kind, std::uint64_t triangles, unsigned seed) {
    char text[160];
    std::snprintf(text, sizeof text, "# vorn8-bench-mesh v%d kind=%s triangles=%" PRIu64 " seed=%u",
                  kMeshFormatVersion, kind.c_str(), triangles, seed);
    return text;
}

// Whether `path` is a finished mesh scene: marker on the second line and the
// trailer as the last line.
bool meshReusable(const std::string& path, const std::string& expected) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char first[256] = {};
    char second[256] = {};
    bool ok = std::fgets(first, sizeof first, f) != nullptr &&
              std::fgets(second, sizeof second, f) != nullptr;
    std::string line(second);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ok = ok && line == expected;
    const std::string tail = std::string(kMeshTrailer) + "\n";
    char end[64] = {};
    ok = ok && std::fseek(f, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
         std::fread(end, 1, tail.size(), f) == tail.size() && tail == end;
    std::fclose(f);
    return ok;
}

void meshScene(Writer& out, const GridSurface& grid, bool separate, const std::string& mark) {
    out.line(0, "##RenderMan RIB");
    out.line(0, mark.c_str());
    out.line(
        0,
        separate
            ? "# Generated benchmark mesh: a triangulated grid surface, one Polygon per triangle."
            : "# Generated benchmark mesh: a triangulated grid surface in one PointsPolygons.");
    out.line(0, "version 3.03");
    out.line(0, "Display \"mesh.0001\" \"file\" \"rgba\"");
    out.line(0, "Format 640 480 1");
    out.line(0, "Projection \"perspective\" \"fov\" [45]");
    out.line(0, "FrameBegin 1");
    out.line(1, "Translate 0 -2 60");
    out.line(1, "Rotate -35 1 0 0");
    out.line(1, "WorldBegin");
    out.line(2,
             "LightSource \"distantlight\" 1 \"intensity\" [0.9] \"from\" [5 8 -6] \"to\" [0 0 0]");
    out.line(2, "AttributeBegin");
    out.line(3, "Attribute \"identifier\" \"name\" [\"terrain\"]");
    out.line(3, "Color [0.41 0.52 0.33]");
    out.line(3, "Surface \"matte\" \"Kd\" [0.8]");
    const std::uint64_t n = grid.triangles();
    std::uint32_t c[3];
    if (separate) {
        for (std::uint64_t t = 0; t < n; ++t) {
            grid.corners(t, c);
            out.indent(3);
            out.text("Polygon \"P\" [");
            grid.point(out, c[0]);
            out.ch(' ');
            grid.point(out, c[1]);
            out.ch(' ');
            grid.point(out, c[2]);
            out.ch(']');
            out.newline();
        }
    } else {
        out.line(3, "PointsPolygons");
        out.indent(4);
        out.ch('[');
        for (std::uint64_t t = 0; t < n; ++t) {
            if (t != 0) {
                if (t % 32 == 0) {
                    out.newline();
                    out.indent(5);
                } else {
                    out.ch(' ');
                }
            }
            out.ch('3');
        }
        out.ch(']');
        out.newline();
        out.indent(4);
        out.ch('[');
        for (std::uint64_t t = 0; t < n; ++t) {
            if (t != 0) {
                if (t % 8 == 0) {
                    out.newline();
                    out.indent(5);
                } else {
                    out.text("  ");
                }
            }
            grid.corners(t, c);
            out.integer(c[0]);
            out.ch(' ');
            out.integer(c[1]);
            out.ch(' ');
            out.integer(c[2]);
        }
        out.ch(']');
        out.newline();
        out.indent(4);
        out.text("\"P\" [");
        for (std::uint64_t v = 0; v < grid.vertexCount(); ++v) {
            if (v != 0) {
                if (v % 4 == 0) {
                    out.newline();
                    out.indent(5);
                } else {
                    out.text("  ");
                }
            }
            grid.point(out, static_cast<std::uint32_t>(v));
        }
        out.ch(']');
        out.newline();
    }
    out.line(2, "AttributeEnd");
    out.line(1, "WorldEnd");
    out.line(0, "FrameEnd");
    out.line(0, kMeshTrailer);
}

int usage() {
    std::fprintf(stderr,
                 "Usage: vorn8_gen_rib [--mb N] [--seed S] FILE\n"
                 "       vorn8_gen_rib --mesh points|polygons --triangles N [--seed S] FILE\n");
    return 2;
}

// Writes `path` through a temporary file with `body`; false after a message.
template <typename Body>
bool writeScene(const std::string& path, Body body) {
    const std::string temp = path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "vorn8_gen_rib: cannot create %s: %s\n", temp.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = true;
    {
        Writer out(file);
        body(out);
        out.flush();
        ok = !out.failed();
    }
    if (std::fclose(file) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vorn8_gen_rib: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

int meshMain(const std::string& kind, std::uint64_t triangles, unsigned seed,
             const std::string& path) {
    const bool separate = kind == "polygons";
    const std::string mark = meshMarker(kind, triangles, seed);
    const bool reuse = meshReusable(path, mark);
    GridSurface grid(triangles, seed);
    if (!reuse && !writeScene(path, [&](Writer& out) { meshScene(out, grid, separate, mark); })) {
        return 1;
    }
    std::printf("%s vertices=%" PRIu64 "\n", reuse ? "reused" : "generated", grid.vertexCount());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long megabytes = 256;
    unsigned seed = 1;
    std::string path;
    std::string mesh;
    unsigned long long triangles = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--mb" || arg == "--seed" || arg == "--triangles") && i + 1 < argc) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || argv[i][0] == '-') return usage();
            if (arg == "--mb") {
                megabytes = static_cast<unsigned long>(value);
            } else if (arg == "--seed") {
                seed = static_cast<unsigned>(value);
            } else {
                triangles = value;
            }
        } else if (arg == "--mesh" && i + 1 < argc) {
            mesh = argv[++i];
            if (mesh != "points" && mesh != "polygons") return usage();
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty() || megabytes == 0) return usage();
    if (!mesh.empty()) {
        // Vertex numbers must stay within what the index arrays can hold.
        if (triangles == 0 || triangles > 500000000ull) return usage();
        return meshMain(mesh, triangles, seed, path);
    }
    if (triangles != 0) return usage();

    const std::uint64_t target = static_cast<std::uint64_t>(megabytes) << 20;
    const std::string mark = marker(seed, target);
    if (reusable(path, mark, target)) {
        std::puts("reused");
        return 0;
    }
    bool ok = writeScene(path, [&](Writer& out) {
        SceneWriter scene(out, seed);
        scene.header(mark);
        // Leave room for the footer; a group is a few tens of kilobytes.
        while (out.size() < target) scene.group();
        scene.footer();
    });
    if (!ok) return 1;
    std::puts("generated");
    return 0;
}
