/*
 * Sorts the text of a StyleGuide template into a StyleGuideTemplate. Lines splits the text, and
 * parseStyleGuideTemplate reads one top-level line at a time, choosing by its first word a reader
 * that consumes the rest of that record up to its closing line beginning with "}"; all readers
 * share the same Lines position and return false when the text ends first. Kept records are copied
 * with two lines replaced, render settings give only their quality and resolution names, geometry
 * records give per-object material settings, and other records are dropped. readStyleGuideTemplate
 * loads the file under a size limit first.
 */
#include "convert/styleguide_template.h"

#include <array>

#include "core/rib/number_scan.h"
#include "core/rib/text_util.h"
#include "platform/message_log.h"
#include "platform/stream_file.h"

namespace vorn {
namespace {

// Records kept as they are.
constexpr std::array<std::string_view, 8> kKeptRecords = {
    "model ", "preferences ", "material ", "filePattern ",
    "colorBackdrop ", "rampBackdrop ", "quality ", "resolution "};
// Records of geometry: only their material settings are read.
constexpr std::array<std::string_view, 11> kGeometryRecords = {
    "assembly ", "capSurface ", "cube ", "extrude ", "face ", "loft ",
    "polygonalSurface ", "revolve ", "sphere ", "surface ", "worldAssembly "};

// Each word ends in a blank, so "model " matches "model model-1 {" but not a longer first word
// such as "modelX".
bool startsWithAny(std::string_view line, const auto& words) {
    for (std::string_view w : words) {
        if (line.starts_with(w)) return true;
    }
    return false;
}

// The lines of a text: "\n" ends a line, a CR before it is dropped.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    // Yields each line without its end: "a\r\n\nb" gives "a", "", "b". A final "\n" yields no
    // empty line after it, since pos_ then equals the size.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        // With no "\n" left, pos_ goes one past the size and the next call returns false.
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The name of a record from its first line: between the first blank and the
// blank before "{"; "[ 1 name ]" gives name.
std::string_view recordName(std::string_view line) {
    // No blank means no name. "sphere [ 1 \"my ball\" ] {" gives "\"my ball\"": the text after the
    // first blank, cut at the last "{", right-trimmed, then stripped of "[ 1 " and "]"; the quotes
    // stay for styleGuideObjectKey().
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    std::string_view rest = line.substr(blank + 1);
    const std::size_t brace = rest.rfind('{');
    if (brace != std::string_view::npos) rest = rest.substr(0, brace);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (rest.starts_with("[ 1 ") && rest.ends_with(']')) {
        // substr(4, size - 5) drops the four characters of "[ 1 " and the final "]".
        rest = rest.substr(4, rest.size() - 5);
        while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    }
    return rest;
}

// Copies the record through its closing line into out.kept. Lines starting "\tgroundPlane like "
// or "\tuseSunlight? = " are replaced by fixed lines; inside a materials list each entry is kept
// and names starting "\t\t\tmaterial " are recorded, and Gray is added just before the list closes
// when no name recorded so far is "[ 1 Gray ]". False when the text ends before the record or the
// list closes.
bool copyRecord(Lines& lines, std::string_view first, StyleGuideTemplate& out) {
    out.kept.append(first).push_back('\n');
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with("\tgroundPlane like ")) {
            out.kept += "\tgroundPlane like ground groundPlane-1\n";
        } else if (line.starts_with("\tuseSunlight? = ")) {
            out.kept += "\tuseSunlight? = 0\n";
        } else {
            out.kept.append(line).push_back('\n');
        }
        // Checked after copying, so the closing line itself goes into kept.
        if (line.starts_with("}")) return true;
        if (!line.starts_with("\t\tmaterials are {")) continue;
        for (;;) {
            if (!lines.next(line)) return false;
            if (line.starts_with("\t\t}")) {
                if (!out.listsGray()) out.kept += "\t\t\tmaterial [ 1 Gray ]\n";
                out.kept.append(line).push_back('\n');
                break;
            }
            out.kept.append(line).push_back('\n');
            if (line.starts_with("\t\t\tmaterial ")) {
                // substr(12) skips the three tabs and "material ": "\t\t\tmaterial [ 1 Gray ]"
                // records "[ 1 Gray ]".
                out.materials.emplace(line.substr(12));
            }
        }
    }
    return false;
}

// Only the two names are taken, the last line of each kind winning; the record itself is not
// copied.
bool readRenderSettings(Lines& lines, StyleGuideTemplate& out) {
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with("}")) return true;
        constexpr std::string_view kQuality = "\tquality like quality ";
        constexpr std::string_view kResolution = "\tresolution like resolution ";
        if (line.starts_with(kQuality)) out.qualityName = line.substr(kQuality.size());
        if (line.starts_with(kResolution)) out.resolutionName = line.substr(kResolution.size());
    }
    return false;
}

bool readGeometry(Lines& lines, std::string_view first, StyleGuideTemplate& out) {
    // The entry is made as soon as the record starts, so a geometry record without material lines
    // still has one. A second record of the same key reuses it: inherited goes back to 1, material
    // changes only when given, and positioning lines are added after the earlier ones.
    StyleGuideTemplate::Object& object = out.objects[styleGuideObjectKey(recordName(first))];
    object.inherited = 1;
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with("}")) return true;
        const std::string_view text = skipBlanks(line);
        constexpr std::string_view kMaterial = "material like material ";
        constexpr std::string_view kInherited = "materialInherited? = ";
        if (text.starts_with(kMaterial)) {
            object.material = text.substr(kMaterial.size());
        } else if (text.starts_with(kInherited)) {
            int value = 0;
            // A value scanInt cannot read leaves inherited as it was.
            if (scanInt(text.substr(kInherited.size()), value)) object.inherited = value;
        } else if (text.starts_with("materialPositioning = {")) {
            // Positioning lines are kept whole, leading tabs included, up to the list's "\t\t}"
            // line, which is not kept.
            for (;;) {
                if (!lines.next(line)) return false;
                if (line.starts_with("\t\t}")) break;
                object.positioning.emplace_back(line);
            }
        }
    }
    return false;
}

// Drops everything through the next line that starts with "}".
bool skipRecord(Lines& lines) {
    std::string_view line;
    while (lines.next(line)) {
        if (line.starts_with("}")) return true;
    }
    return false;
}

}  // namespace

std::string styleGuideObjectKey(std::string_view name) {
    // "\"_arm\"" gives "arm"; only one underscore goes, so "__arm" gives "_arm".
    name = withoutQuotes(name);
    if (name.starts_with('_')) name.remove_prefix(1);
    return std::string(name);
}

const StyleGuideTemplate::Object* StyleGuideTemplate::object(std::string_view name) const {
    auto it = objects.find(styleGuideObjectKey(name));
    return it == objects.end() ? nullptr : &it->second;
}

bool parseStyleGuideTemplate(std::string_view text, StyleGuideTemplate& out, std::string& error) {
    // out is reset first, so after a failure it holds whatever was sorted before the error.
    out = StyleGuideTemplate{};
    if (text.size() > kMaxStyleGuideTemplateSize) {
        error = "StyleGuide template larger than 16 MiB";
        return false;
    }
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        // Empty lines and stray lines beginning with "}" are passed over; any other unrecognised
        // line is taken as the start of a record and dropped with it.
        if (line.empty()) continue;
        bool complete = true;
        if (startsWithAny(line, kKeptRecords)) {
            complete = copyRecord(lines, line, out);
        } else if (line.starts_with("renderSettings ")) {
            complete = readRenderSettings(lines, out);
        } else if (startsWithAny(line, kGeometryRecords)) {
            complete = readGeometry(lines, line, out);
        } else if (!line.starts_with("}")) {
            complete = skipRecord(lines);
        }
        if (!complete) {
            error = "StyleGuide template ends inside a record";
            return false;
        }
    }
    return true;
}

bool readStyleGuideTemplate(const std::string& name, StyleGuideTemplate& out, MessageLog& log) {
    StreamFile file(&log);
    file.setDirection(StreamFile::Direction::Read);
    file.setRegularOnly(true);
    if (!file.setName(name) || !file.open()) {
        log.printf("Cannot open %s", name.c_str());
        return false;
    }
    std::string text;
    // The file is read in the chunks peek() offers. The limit is checked before appending, so text
    // never grows past kMaxStyleGuideTemplateSize and the parser's own size check then passes.
    for (std::string_view chunk = file.peek(); !chunk.empty(); chunk = file.peek()) {
        if (text.size() + chunk.size() > kMaxStyleGuideTemplateSize) {
            file.close();
            log.printf("StyleGuide template larger than 16 MiB: %s", name.c_str());
            return false;
        }
        text.append(chunk);
        file.consume(chunk.size());
    }
    file.close();
    std::string error;
    if (!parseStyleGuideTemplate(text, out, error)) {
        log.printf("%s: %s", error.c_str(), name.c_str());
        return false;
    }
    return true;
}

}  // namespace vorn
