#pragma once

// Geometry sets: libraries of alternative objects (several mouth shapes of a
// face, say) taken from RIB files. `face` names a set's members, `useface`
// makes an object of the scene take, frame by frame, the member the frame
// selects. Before the director runs, the members' blocks are collected into
// a temporary file; the director copies the selected block where the using
// object's block ends.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rib/atom_heap.h"
#include "core/rib/rib_lexer.h"
#include "platform/stream_file.h"

namespace vorn {

class BatchContext;
class CommandTable;

struct GeometrySetMember {
    std::size_t file = 0;  // index in the geometry file table
    Atom object = 0;       // the member object's name as given
    bool hasOffset = false;
    std::array<float, 3> offset{0, 0, 0};
    std::int64_t start = -1;  // its block in the temporary file, -1 until collected
    std::int64_t end = -1;
};

struct GeometrySet {
    Atom name = 0;
    std::vector<GeometrySetMember> members;
    // The first member's ConcatTransform lines: every member is placed by them.
    std::vector<std::string> placement;
};

// What the face and useface commands of a job gave.
struct GeometrySetTable {
    static constexpr std::size_t kMaxFiles = 10;
    static constexpr const char* kTemporaryName = "~VORN8B1.TMP";

    std::vector<std::string> files;  // without duplicates, in order of first mention
    std::vector<GeometrySet> sets;
    bool collected = false;  // the temporary file holds the members' blocks

    const GeometrySet* find(Atom name) const;
};

namespace keys {
inline constexpr PropertyKey kUsesGeometrySet = 0x20045;  // object: the set it takes members of
inline constexpr PropertyKey kGeometrySetFrames = 0x40046;  // object: member number per frame
}  // namespace keys

// face/geometryset and useface/animgeometry.
void addGeometrySetCommands(CommandTable& table);

// The pass before the director: every geometry file is read and the blocks
// of the set members it holds go to the temporary file. False (reported)
// fails the chain.
bool collectGeometrySets(BatchContext& ctx);

// Where an object's block ends in a directed frame: when `object` uses a
// set, the member the current frame selects, each line after `lineStart`
// and `indent` indentation units.
class GeometrySetWriter {
public:
    explicit GeometrySetWriter(BatchContext& ctx);

    // Opens the temporary file when the pass left it; false (reported) when
    // it cannot be opened.
    bool open();
    void close();
    // `member` is the member number of the object's name in the frame (the
    // renaming rules of the directed member).
    void writeMember(Atom object, int member, std::string_view lineStart, int indent);

private:
    BatchContext& ctx_;
    StreamFile file_;
    RibLexer lexer_;
};

}  // namespace vorn
