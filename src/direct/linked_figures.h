#pragma once

// Figures that move cast members: the skeleton (figure) files read into
// parts with rest matrices, MAP files matching separately modelled members to
// the standard body hierarchy, motion files posing the parts frame by frame,
// animation files giving each part's matrix directly, and the part matrix
// that carries a part's geometry from where it was modelled to where the
// frame has it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/geometry/matrix.h"
#include "core/rib/atom_heap.h"
#include "core/rib/rib_lexer.h"
#include "direct/animation.h"
#include "platform/stream_file.h"

namespace vorn {

class BatchContext;

namespace keys {
inline constexpr PropertyKey kPartParent = 0x2003D;  // atom of the parent part
inline constexpr PropertyKey kPartRoot = 0x2003E;    // atom of the link root above a top part
inline constexpr PropertyKey kRestMatrix = 0x30017;  // matrix in the figure file
inline constexpr PropertyKey kAnimMatrix = 0x30019;  // matrix of the frame's animation block
// Motion data of an object, per member: "frame + 1" of the last line that
// set a value, and the values (float bits).
inline constexpr PropertyKey kMotionAttFrame = 0x31;
inline constexpr PropertyKey kMotionAtt = 0x32;  // 0x32..0x34: angles in degrees
inline constexpr PropertyKey kMotionPosFrame = 0x35;
inline constexpr PropertyKey kMotionPos = 0x36;  // 0x36..0x38: x, y, z
inline constexpr PropertyKey kMotionScaleFrame = 0x39;
inline constexpr PropertyKey kMotionScale = 0x3A;  // percent
}  // namespace keys

// The name of object `quotedName` as member `member` sees it: "_World"
// becomes "_World_<m>", a name ending in "_1" or "_1shade" takes m in place
// of the 1. With `suffixOnly` only the "_1" rule applies.
std::string memberSpecificName(std::string_view quotedName, int member, bool suffixOnly = false);

// One motion file of the run: read a frame at a time.
class MotionReader {
public:
    MotionReader(BatchContext& ctx, std::string file);

    // The file stays open between frames (a run with one motion file).
    bool openForRun();
    // Reads the next frame: 1 complete, 0 not complete (the motion has
    // ended), -1 the file cannot be opened. With `reopen` the file is opened
    // for this frame, continued at its saved position unless `atFrameBase`,
    // and closed again.
    int readFrame(int frame, bool atFrameBase, bool reopen, int& figureCounter);
    void close() { file_.close(); }

private:
    void findObject(std::string_view name, int frame, int figureCounter);

    BatchContext& ctx_;
    std::string name_;
    StreamFile file_;
    RibLexer lexer_;
    std::int64_t savedPos_ = 0;
    int terminator_ = 0;  // frames end with "( K )"
    bool terminatorSet_ = false;
    Atom object_ = 0;
    std::string scratch_;
};

// The figures of one direction run: built before the first frame, posed
// every frame.
class FigureDirector {
public:
    explicit FigureDirector(BatchContext& ctx) : ctx_(ctx) {}

    // Reads the MAP files and the figure files of the linked members; false
    // (reported) ends the run before it starts.
    bool prepare();
    // Opens the motion files (one stays open for the run); false when the
    // only one cannot be opened.
    bool openMotions();
    // Reads every motion entry's next frame. Returns false when a motion
    // file could not be opened (the run then ends); `delivered` tells whether
    // some entry gave a complete frame.
    bool readMotionFrames(bool& delivered);
    void closeMotions();
    // Reads member `m`'s animation file for the current frame (nothing
    // without one); false (reported) fails the run.
    bool readAnimationFrame(int m);

    // The matrix of part `part` (quoted, as in the member's RIB) for member
    // `m` in `frame`.
    Mat4 partMatrix(int frame, Atom part, int m);
    // The camera lines from the motion object "body_0".
    void writeMotionCamera(LineStart at);

    // Reports `message` once per run.
    void reportOnce(const std::string& message);

private:
    bool readMapFiles();
    bool buildFigures();
    bool runFigureFile(const std::string& file, bool animation, int member, std::uint32_t& pos);
    Mat4 restMatrix(Atom part);
    // The part's rest matrix inverted, once per run; false when it cannot be.
    bool inverseRest(Atom part, Mat4& inverse);
    // acc = acc . the object's animated transform of `which`, when it has one.
    void applyChannel(Mat4& acc, Atom object, TransformChannel which, int frame);
    // The atom of `part`'s name for member `m` (memberSpecificName), kept.
    Atom memberAtom(Atom part, int m, bool suffixOnly);

    BatchContext& ctx_;
    std::vector<std::unique_ptr<MotionReader>> motions_;
    std::unordered_set<std::string> reported_;
    // Per run: the rest matrices do not change once the figures are read.
    std::unordered_map<Atom, std::pair<bool, Mat4>> inverseRest_;
    std::unordered_map<std::uint64_t, Atom> memberAtoms_;
    bool leftHandReported_ = false;
};

}  // namespace vorn
