// libFuzzer target: the readers of linked cast members. One input holds four
// files: a skeleton (figure) file, a motion file, an animation file and a MAP
// file, in that order, each ended by the separator line "%%%" (a missing
// piece is an empty file). A fixed set, a fixed model with rigid ("#{") and
// deformed ("#<") parts and a fixed MAP file for a mapped member go with
// them. The first byte chooses the cast description:
//
//   bit 0  the figure is linked with "LF" (else under the root "_World")
//   bit 1  the linked member has the animation file
//   bit 2  the motion file comes with the MAP file, and a third member is
//          matched to it by the fixed MAP file
//   bit 3  the motion file is listed twice (each frame reopens it)
//   bit 4  figure 2 drives the camera (the motion camera)
//   bit 5  one file per frame
//   bit 6  frames 2 to 3 (frame 1 only advances the motion and animation)
//   bit 7  a second linked member on the same figure
//
// Frames 1 to 3 at most, so a motion file that never ends cannot run long.
// The MAP file also goes through readMapFile and writeMapFile, and every
// line of the motion file through parseMotionLine, with their contracts
// checked.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/figures/map_file.h"
#include "core/figures/motion_lines.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "fuzz_support.h"
#include "platform/stream_file.h"

namespace {

// At most 3 frames of the set and three members of the fixed model: six
// part matrices and 34 point components a linked member, each number at
// most 48 characters ("%f " of -3e38), about 7 KB a linked member and 16 KB
// a frame; the motion camera's lines; the fixed files. The four
// pieces hold at most the input's size, and the copy of the MAP file that
// writeMapFile makes at most that plus its header. Nothing of the skeleton,
// motion or animation file is copied into the frames.
constexpr vorn::fuzz::OutputBound kBound{.fixed = 128 * vorn::fuzz::kKiB, .perInputByte = 2};

constexpr std::string_view kSeparator = "\n%%%\n";

constexpr const char* kSet =
    "Projection \"perspective\" \"fov\" [ 40 ]\n"
    "Translate 0 0 10\n"
    "WorldBegin\n"
    "LightSource \"ambientlight\" 1 \"intensity\" [ 0.4 ]\n"
    "WorldEnd\n";

// Rigid and deformed parts named as the seed skeletons name them, points,
// normals and homogeneous points, an Identity inside a deformed part, and a
// marker without its closing quote.
constexpr const char* kModel =
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"upper_1\"\n"
    "#{\"upper_1\"\n"
    "Polygon \"P\" [ 0 1 0  1 1 0  1 2 0 ]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"lower_1\"\n"
    "#<\"lower_1\"\n"
    "Polygon \"P\" [ 1 3 0  2 3 0\n"
    "  2 4 0 ] \"N\" [ 0 0 1 0 0 1 0 0 1 ]\n"
    "#>\n"
    "Polygon \"P\" [ 1 3 0 ]\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"hand_1\"\n"
    "Identity\n"
    "#<\"hand_1\"\n"
    "Identity\n"
    "NuPatch 2 2 [ 0 0 1 1 ] 0 1 2 2 [ 0 0 1 1 ] 0 1 \"Pw\" [ 0 0 0 1  1 0 0 1  0 1 0 1  1 1 0 2 ]\n"
    "#>\n"
    "AttributeEnd\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"foot_1\"\n"
    "#{\"foot_1\n"
    "Sphere 1 -1 1 360\n"
    "AttributeEnd\n"
    "WorldEnd\n";

// The MAP file of the mapped member: upper_1 as body part 2, lower_1 as
// body part 9.
std::string memberMap() {
    std::string bytes(vorn::kMapHeaderSize, '\0');
    for (const auto& [name, part] : {std::pair{"upper_1", 2}, std::pair{"lower_1", 9}}) {
        std::string record(vorn::kMapRecordSize, '\0');
        record.replace(0, std::string_view(name).size(), name);
        record[41] = static_cast<char>(part);
        bytes += record;
    }
    return bytes;
}

void writeFile(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "\n==vorn8-fuzz== %s\n", what);
    std::abort();
}

std::uint32_t bigEndian(std::string_view bytes) {
    std::uint32_t v = 0;
    for (char c : bytes) v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

bool readMap(const char* name, std::vector<vorn::MapRecord>& records) {
    vorn::StreamFile file;
    if (!file.setName(name) || !file.open()) broken("cannot open a MAP file just written");
    const bool ok = vorn::readMapFile(file, records);
    file.close();
    return ok;
}

// readMapFile against the bytes themselves: a record for every whole 44
// bytes after the 82-byte header, its name up to the first NUL of 40 bytes,
// its id the last four bytes, most significant first; and written back with
// writeMapFile, the same records again.
void checkMapFile(std::string_view bytes) {
    std::vector<vorn::MapRecord> records;
    if (!readMap("fig.map", records)) broken("readMapFile failed on a readable file");
    const std::size_t whole = bytes.size() < vorn::kMapHeaderSize
                                  ? 0
                                  : (bytes.size() - vorn::kMapHeaderSize) / vorn::kMapRecordSize;
    if (records.size() != whole) broken("readMapFile: wrong number of records");
    for (std::size_t i = 0; i < whole; ++i) {
        const std::string_view raw =
            bytes.substr(vorn::kMapHeaderSize + i * vorn::kMapRecordSize, vorn::kMapRecordSize);
        const std::string_view field = raw.substr(0, vorn::kMapNameSize);
        if (records[i].name != field.substr(0, field.find('\0'))) broken("readMapFile: wrong name");
        if (records[i].id != bigEndian(raw.substr(vorn::kMapNameSize))) broken("readMapFile: wrong id");
    }
    {
        vorn::StreamFile out;
        out.setDirection(vorn::StreamFile::Direction::Write);
        if (!out.setName("copy.map") || !out.open() || !vorn::writeMapFile(out, records) || !out.close()) {
            broken("writeMapFile failed");
        }
    }
    std::vector<vorn::MapRecord> again;
    if (!readMap("copy.map", again) || again.size() != records.size()) broken("MAP round trip: count");
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (again[i].name != records[i].name || again[i].id != records[i].id) broken("MAP round trip: record");
    }
}

// Every line of the motion file (with its line end) through parseMotionLine.
void checkMotionLines(std::string_view text) {
    std::string scratch;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        const vorn::MotionLine parsed = vorn::parseMotionLine(line, scratch);
        if (parsed.kind == vorn::MotionLineKind::FindObject &&
            parsed.name.find_first_of(" \r\n") != std::string_view::npos) {
            broken("parseMotionLine: a blank or line end in a FindObject name");
        }
    }
}

std::string castDescription(std::uint8_t switches) {
    const bool lf = (switches & 1) != 0;
    const bool anim = (switches & 2) != 0;
    const bool mapped = (switches & 4) != 0;
    const bool twice = (switches & 8) != 0;
    const bool camera = (switches & 16) != 0;
    const bool perFrame = (switches & 32) != 0;
    const bool late = (switches & 64) != 0;
    const bool second = (switches & 128) != 0;
    std::string link = std::string("[ \"link\" \"skel.ri3\" ") + (lf ? "\"LF\"" : "\"_World\"");
    if (anim) link += " \"anim\" \"pose.rib\"";
    link += " ]";
    std::string ctl = "cast \"set.rib\" \"RIB\"\n     \"model.rib\" \"RIB\" " + link + "\n";
    if (second) ctl += "     \"model.rib\" \"RIB\" " + link + "\n";
    if (mapped) ctl += "     \"model.rib\" \"RIB\" [ \"MAP\" \"member.map\" ]\n";
    const std::string entry = mapped ? "\"walk.cmd\" \"fig.map\"" : "\"walk.cmd\" \"NOMAP\"";
    ctl += "cmdfile " + entry + (twice ? " " + entry : "") + "\n";
    ctl += second ? "fig2cast 1 [ 2 3 ]" : "fig2cast 1 [ 2 ]";
    ctl += camera ? " 2 [ 0 ]\n" : "\n";
    if (perFrame) ctl += "fileperframe\n";
    ctl += late ? "frames 2 3\n" : "frames 1 3\n";
    return ctl;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t switches = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view pieces[4];
    for (std::string_view& piece : pieces) {
        const std::size_t end = rest.find(kSeparator);
        piece = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + kSeparator.size());
    }

    vorn::fuzz::InputFile input("input.bin", data, size, kBound);
    if (!input.ok()) return 0;
    writeFile("skel.ri3", pieces[0]);
    writeFile("walk.cmd", pieces[1]);
    writeFile("pose.rib", pieces[2]);
    writeFile("fig.map", pieces[3]);
    writeFile("set.rib", kSet);
    writeFile("model.rib", kModel);
    writeFile("member.map", memberMap());
    writeFile("job.ctl", castDescription(switches));

    checkMapFile(pieces[3]);
    checkMotionLines(pieces[1]);

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    if (vorn::readCommandFile(ctx, "job.ctl") && ctx.chain.direction) vorn::runDirection(ctx);
    return 0;
}
