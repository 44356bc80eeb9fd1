#pragma once

// The lines of a motion file, as both programs read them: the modeller turns
// them back into key frames, the director poses its figures with them frame
// by frame. One line is classified at a time; what a line means in its place
// (which figure, which frame) is the reader's business.

#include <string>
#include <string_view>

namespace vorn {

enum class MotionLineKind {
    Frame,           // "( Frame n )": the file's own frame number
    CountMod,        // "( Count mod A K )": frames end with the line "( K )"
    Count,           // "( n )": a frame terminator when n is the current K
    StartOfFigure,   // "( Start of Figure )"
    EndOfFigure,     // "( End of Figure )"
    FindObject,      // "FindObject name": the object the next values are for
    RelAtt,          // "RelAtt: a b c": three angles in degrees
    RelPos,          // "RelPos: x y z ,"
    RelScale,        // "RelScale: s ,": a scale in percent
    AllFolks,        // "( That's all folks!!! )": the end of the motion
    Other,           // InitPICS, DrawWorld, WritePics, anything else
};

struct MotionLine {
    MotionLineKind kind = MotionLineKind::Other;
    int numbers[2] = {0, 0};        // Frame: n; CountMod: A, K; Count: n
    float values[3] = {0, 0, 0};    // RelAtt, RelPos: three; RelScale: one
    std::string_view name;          // FindObject: the name, blanks as '_'
};

// Classifies `line` (its line end, CR LF or LF, may be present). A line is
// compared from its first character. Numbers are scanned as "%d" and "%f"
// scan them: a number that does not scan leaves 0. The FindObject name is
// the rest of the line up to its first CR or LF with every blank turned into
// '_'; it is kept in `scratch`, which must outlive the result.
MotionLine parseMotionLine(std::string_view line, std::string& scratch);

// The terminator line for K, as the reader compares it: "( K )".
bool isFrameTerminator(const MotionLine& line, int k);

}  // namespace vorn
