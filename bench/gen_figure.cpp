// Writes the files of the linked-figure benchmark: a cast member that
// follows a 20-part figure through a motion file.
//
//   vorn8_gen_figure [--frames N] DIR
//
// Into DIR (which must exist):
//   set.rib      a camera and a light
//   figure.ri3   the skeleton: 20 parts nested as a body is (hips, spine,
//                chest, neck, head, jaw; shoulder, arm, forearm, hand on each
//                side; thigh, shin, foot on each side) under "_World", each
//                placed by a Translate from its parent's joint
//   figure.rib   the model: each part a tube of 12 quads (24 points, a
//                PointsPolygons) modelled where the skeleton has the part at
//                rest; 15 parts rigid ("#{" markers), the head, hands and feet
//                deformed ("#<" ... "#>": their points are moved one by one)
//   walk.cmd     the motion file: N frames, each turning every part
//                (RelAtt), placing the hips (RelPos) and scaling the head
//                (RelScale), frames ended by the "( t )" terminators of
//                "( Count mod 2 t )", the file by "( That's all folks!!! )"
//   linked.ctl   the cast description: the model linked to the skeleton,
//                driven by the motion, frames 1 to N
//   plain.ctl    the same model as a plain member (no posing), frames 1 to N
//
// Everything is a function of N: no randomness. Prints one line,
// "generated parts=20 deformed=5 frames=N".
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

struct Part {
    const char* name;
    int parent;  // index in the table, -1 for the root "_World"
    Vec offset;  // the joint, from the parent's joint
    bool deformed;
};

// Parents come before their children.
const Part kParts[] = {
    {"hips", -1, {0, 9.5, 0}, false},       {"spine", 0, {0, 1, 0}, false},
    {"chest", 1, {0, 1.5, 0}, false},       {"neck", 2, {0, 1.5, 0}, false},
    {"head", 3, {0, 0.6, 0}, true},         {"jaw", 4, {0, 0.2, 0.3}, false},
    {"shoulderL", 2, {0.8, 1.2, 0}, false}, {"armL", 6, {0.6, 0, 0}, false},
    {"forearmL", 7, {1.4, 0, 0}, false},    {"handL", 8, {1.3, 0, 0}, true},
    {"shoulderR", 2, {-0.8, 1.2, 0}, false}, {"armR", 10, {-0.6, 0, 0}, false},
    {"forearmR", 11, {-1.4, 0, 0}, false},  {"handR", 12, {-1.3, 0, 0}, true},
    {"thighL", 0, {0.5, -0.3, 0}, false},   {"shinL", 14, {0, -2.2, 0}, false},
    {"footL", 15, {0, -2.2, 0}, true},      {"thighR", 0, {-0.5, -0.3, 0}, false},
    {"shinR", 17, {0, -2.2, 0}, false},     {"footR", 18, {0, -2.2, 0}, true},
};
constexpr int kPartCount = static_cast<int>(sizeof kParts / sizeof kParts[0]);
static_assert(kPartCount == 20);
constexpr int kSegments = 12;
constexpr double kPi = 3.14159265358979323846;

class File {
public:
    explicit File(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
        if (f_ == nullptr) {
            std::fprintf(stderr, "vorn8_gen_figure: cannot create %s: %s\n", path.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
    }
    ~File() {
        if (std::fclose(f_) != 0 || failed_) {
            std::fprintf(stderr, "vorn8_gen_figure: cannot write %s\n", path_.c_str());
            std::exit(1);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    template <typename... Args>
    void printf(const char* format, Args... args) {
        if (std::fprintf(f_, format, args...) < 0) failed_ = true;
    }

private:
    std::string path_;
    std::FILE* f_;
    bool failed_ = false;
};

Vec jointAt(int i) {
    Vec p;
    for (; i >= 0; i = kParts[i].parent) p = p + kParts[i].offset;
    return p;
}

// Where the part's tube runs from its joint: to its first child's joint, or
// a short way on for the parts at the ends.
Vec boneOf(int i) {
    for (int c = i + 1; c < kPartCount; ++c) {
        if (kParts[c].parent == i) return kParts[c].offset;
    }
    const std::string name = kParts[i].name;
    if (name.rfind("foot", 0) == 0) return {0, 0, 0.8};
    if (name.rfind("hand", 0) == 0) return {kParts[i].offset.x > 0 ? 0.6 : -0.6, 0, 0};
    return {0, 0.5, 0};
}

void writeSkeleton(const std::string& path) {
    File f(path);
    f.printf("version 3.03\n");
    f.printf("ConcatTransform [ 1 0 0 0  0 1 0 0  0 0 -1 0  0 0 10 1 ]\n");
    f.printf("WorldBegin\nAttributeBegin\nAttribute \"identifier\" \"name\" \"_World\"\n");
    // Depth-first: each part's block holds its children's blocks.
    struct Walk {
        File& f;
        void part(int i, int depth) {
            const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
            const Part& p = kParts[i];
            f.printf("%sAttributeBegin\n", indent.c_str());
            f.printf("%sAttribute \"identifier\" \"name\" \"%s_1\"\n", indent.c_str(), p.name);
            f.printf("%sTranslate %g %g %g\n", indent.c_str(), p.offset.x, p.offset.y, p.offset.z);
            for (int c = i + 1; c < kPartCount; ++c) {
                if (kParts[c].parent == i) part(c, depth + 1);
            }
            f.printf("%sAttributeEnd\n", indent.c_str());
        }
    } walk{f};
    for (int i = 0; i < kPartCount; ++i) {
        if (kParts[i].parent == -1) walk.part(i, 1);
    }
    f.printf("AttributeEnd\nWorldEnd\n");
}

void writeModel(const std::string& path) {
    File f(path);
    f.printf("WorldBegin\n");
    for (int i = 0; i < kPartCount; ++i) {
        const Part& p = kParts[i];
        const Vec a = jointAt(i);
        const Vec b = a + boneOf(i);
        f.printf("AttributeBegin\n");
        f.printf("Attribute \"identifier\" \"name\" \"%s_1\"\n", p.name);
        f.printf("Color [ %.3f %.3f %.3f ]\n", 0.3 + 0.03 * i, 0.5, 0.9 - 0.03 * i);
        f.printf("Surface \"plastic\" \"Ks\" [ 0.4 ]\n");
        f.printf(p.deformed ? "#<\"%s_1\"\n" : "#{\"%s_1\"\n", p.name);
        f.printf("PointsPolygons [");
        for (int s = 0; s < kSegments; ++s) f.printf(" 4");
        f.printf(" ]\n  [");
        for (int s = 0; s < kSegments; ++s) {
            const int n = (s + 1) % kSegments;
            f.printf(" %d %d %d %d", s, n, kSegments + n, kSegments + s);
        }
        f.printf(" ]\n  \"P\" [\n");
        // Rings about the tube's axis, in the plane across its main direction.
        const Vec d{b.x - a.x, b.y - a.y, b.z - a.z};
        const bool alongY = std::fabs(d.y) >= std::fabs(d.x) && std::fabs(d.y) >= std::fabs(d.z);
        const bool alongX = !alongY && std::fabs(d.x) >= std::fabs(d.z);
        for (int ring = 0; ring < 2; ++ring) {
            const Vec c = ring == 0 ? a : b;
            for (int s = 0; s < kSegments; ++s) {
                const double t = 2 * kPi * s / kSegments;
                const double u = 0.25 * std::cos(t);
                const double v = 0.25 * std::sin(t);
                const Vec q = alongY ? Vec{c.x + u, c.y, c.z + v}
                                     : alongX ? Vec{c.x, c.y + u, c.z + v} : Vec{c.x + u, c.y + v, c.z};
                f.printf("    %.4f %.4f %.4f\n", q.x, q.y, q.z);
            }
        }
        f.printf("  ]\n");
        if (p.deformed) f.printf("#>\n");
        f.printf("AttributeEnd\n");
    }
    f.printf("WorldEnd\n");
}

void writeMotion(const std::string& path, int frames) {
    File f(path);
    f.printf("InitPICS\n");
    for (int frame = 0; frame < frames; ++frame) {
        const int t = frame % 2;
        const double phase = frame * 0.05;
        f.printf("( Frame %d )\n( Count mod 2 %d )\n( Start of Figure )\n", frame, t);
        f.printf("FindObject hips 1\nRelPos: %f %f %f ,\n", 0.02 * frame, 0.1 * std::sin(2 * phase), 0.0);
        for (int i = 0; i < kPartCount; ++i) {
            const double swing = 25 * std::sin(phase + 0.4 * i);
            f.printf("FindObject %s 1\n", kParts[i].name);
            f.printf("RelAtt: %f %f %f ,\n", swing, 0.5 * swing, 0.25 * swing);
            if (std::strcmp(kParts[i].name, "head") == 0) {
                f.printf("FindObject head 1\nRelScale: %f ,\n", 100 + 5 * std::sin(phase));
            }
        }
        f.printf("( End of Figure )\nDrawWorld\n( %d )\n", t);
    }
    f.printf("( That's all folks!!! )\n");
}

void writeScene(const std::string& dir, int frames) {
    {
        File f(dir + "/set.rib");
        f.printf("Projection \"perspective\" \"fov\" [ 40 ]\n");
        f.printf("Translate 0 -8 40\n");
        f.printf("WorldBegin\n");
        f.printf("LightSource \"ambientlight\" 1 \"intensity\" [ 0.4 ]\n");
        f.printf("LightSource \"distantlight\" 2 \"intensity\" [ 0.8 ] \"from\" [ 5 8 -6 ] \"to\" [ 0 0 0 ]\n");
        f.printf("WorldEnd\n");
    }
    writeSkeleton(dir + "/figure.ri3");
    writeModel(dir + "/figure.rib");
    writeMotion(dir + "/walk.cmd", frames);
    {
        File f(dir + "/linked.ctl");
        f.printf("cast \"set.rib\" \"RIB\"\n");
        f.printf("     \"figure.rib\" \"RIB\" [ \"link\" \"figure.ri3\" \"_World\" ]\n");
        f.printf("cmdfile \"walk.cmd\" \"NOMAP\"\n");
        f.printf("fig2cast 1 [ 2 ]\n");
        f.printf("frames 1 %d\n", frames);
    }
    {
        File f(dir + "/plain.ctl");
        f.printf("cast \"set.rib\" \"RIB\"\n");
        f.printf("     \"figure.rib\" \"RIB\"\n");
        f.printf("frames 1 %d\n", frames);
    }
}

int usage() {
    std::fprintf(stderr, "Usage: vorn8_gen_figure [--frames N] DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 1000;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || frames < 1 || frames > 30000) return usage();
        } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
            dir = arg;
        } else {
            return usage();
        }
    }
    if (dir.empty()) return usage();
    writeScene(dir, static_cast<int>(frames));
    int deformed = 0;
    for (const Part& p : kParts) deformed += p.deformed ? 1 : 0;
    std::printf("generated parts=%d deformed=%d frames=%ld\n", kPartCount, deformed, frames);
    return 0;
}
