#pragma once

// The director's tables: the cast members, the motion files, the figure map
// and the frame range of an animation, filled by the cast commands of a
// command file (or the Direct dialog) and read by the frame loop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rib/atom_heap.h"
#include "core/batch_context.h"
#include "direct/particle_parameters.h"
#include "direct/geometry_sets.h"

namespace vorn {

enum class CastKind : std::uint8_t {
    Plain = 0,       // "RIB"
    Animated = 1,    // "animRIB": one FrameBegin/FrameEnd block per frame
    LinkedLF = 2,    // linked to a figure, "LF" form
    LinkedRoot = 3,  // linked to a figure under a named root
    Particles = 4,   // "pclsRIB"
    Procedural = 5,  // "procRIB"
};

struct CastMember {
    std::string name;  // the member's RIB file
    CastKind kind = CastKind::Plain;
    bool metaball = false;   // format "MTB"
    std::string mapFile;     // MAP file, empty if none
    std::string linkTarget;  // figure (skeleton) file of a linked member
    std::string animFile;    // animation file, empty if none
    std::uint32_t animFilePos = 0;  // where the animation file's next frame starts
    std::uint32_t framePos = 0;     // where an animRIB member's next frame block starts
    ParticleParameters particles;   // a "pclsRIB" member's system
};

// Members occupy slots 1..20; slot 0 is never used.
struct CastTable {
    static constexpr int kSlots = 21;
    static constexpr int kMaxMembers = kSlots - 1;

    std::array<CastMember, kSlots> members;
    int castCount = 1;  // the next free slot
    bool castsDefined = false;
    bool metaballCast = false;      // an MTB member linked with "LF"
    bool metaballRootCast = false;  // an MTB member linked to a root
    bool linkedLF = false;          // a member linked with "LF"
    bool linkedRoot = false;        // a member linked to a root

    int memberCount() const { return castCount - 1; }
    bool hasMetaball() const { return metaballCast || metaballRootCast; }
};

// One cmdfile entry: a motion file and what it drives.
struct MotionEntry {
    enum class Mark : std::uint8_t { NoMap, Particles, Map };
    std::string file;
    Mark mark = Mark::NoMap;
    std::string mapFile;  // for Mark::Map
    std::uint32_t savedPos = 0;
};

struct MotionList {
    static constexpr std::size_t kCapacity = 20;
    std::vector<MotionEntry> entries;
};

// fig2cast: figure slot N holds the atom "fig_N" (slot 0 the motion camera's
// "body_0" when a list selected cast 0); each figure atom lists its casts
// under kFigureCasts.
struct FigureMap {
    static constexpr int kSlots = 21;
    std::array<Atom, kSlots> figures{};
    bool cameraFromMotion = false;
};

struct FrameRange {
    static constexpr int kOpenEnd = 32767;  // run as long as the motion files deliver frames
    int firstFrame = 1;
    int lastFrame = kOpenEnd;
    int frameBase = 1;
    std::int32_t currentFrame = 0;
};

// Everything a cast description sets: a part of the job's settings.
struct CastDescription : JobPart {
    static constexpr char kPartKey = 0;

    CastTable casts;
    MotionList motions;
    FigureMap figures;
    FrameRange frames;
    bool filePerFrame = false;
    bool xformInWorld = false;
    bool motionBlur = false;   // an animated value asked for motion blur
    Atom animatedCamera = 0;   // animcamera: the camera follows this object's key frames
    GeometrySetTable geometrySets;
};

// The job's cast description.
inline CastDescription& castOf(BatchContext& ctx) { return ctx.parts.get<CastDescription>(); }

namespace keys {
inline constexpr PropertyKey kLinkClass = 0x20012;      // atom: linkcc, linkcr, linkcrgroup
inline constexpr PropertyKey kMapPartner = 0x2003B;     // atom
inline constexpr PropertyKey kFigureCasts = 0x4003C;    // list of cast numbers
inline constexpr PropertyKey kLightFrameStamp = 216;    // integer: frame the light name was used in
inline constexpr PropertyKey kGeometrySetOf = 0x10049;  // the object belongs to a geometry set
}  // namespace keys

}  // namespace vorn
