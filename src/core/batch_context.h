#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rib/atom_heap.h"
#include "core/mode_consumer.h"
#include "core/attributes.h"
#include "core/converter_table.h"
#include "core/mesh_statements.h"
#include "core/output_mode.h"
#include "core/geometry/patch_math.h"
#include "core/geometry/polygon_store.h"
#include "core/rib/rib_lexer.h"
#include "core/rib/rib_writer.h"
#include "core/shading_copy.h"
#include "core/transforms.h"
#include "platform/message_log.h"
#include "platform/stream_file.h"

namespace vorn {

class BatchContext;
class Profile;
struct StatementEntry;

// Capacities read from the profile at start-up; a profile value replaces the
// built-in one only when it is larger.
struct Capacities {
    long vertices = 8000;  // "NUMVERTS_MAX"
    long edges = 8000;     // "NUMEDGES_MAX"
    long faces = 8000;     // "NUMFACES_MAX"
    long atomChunks = 20;  // "ATOMHEAP_CHUNKS"
};

// The file-name registers. Each holds a name of up to
// StreamFile::kMaxNameLength bytes.
struct FileNames {
    std::string currentRibName;  // the RIB file a job starts from
    std::string inputName;       // the file being read now
    std::string outputName;      // the file being written now
    std::string textureName;     // texfile / pspfile
    std::string foreignInput;    // DXF or 3DMF input
    std::string atlName;         // atlfile
    std::string backgroundName;  // picture drawn behind rendered frames
    std::string outputDir;       // input path up to its last separator
    std::string commandFile;     // the command file being run
};

// A numbered series of one-frame RIB files joined into one (ribfiles).
struct SeriesJoin {
    int first = 0;
    int last = 0;      // > 0 while a series is being joined
    int position = 0;  // of the file being read, counted from 1
    bool active() const { return last > 0; }
};

// The parameter tokens captured by the pass-through while an Attribute
// statement is read, as they were written (blanks replaced, World renamed).
// The first three are the identifier slots.
struct IdentifierCapture {
    std::vector<std::string> tokens;
    std::string_view slot(std::size_t i) const {
        return i < tokens.size() ? std::string_view(tokens[i]) : std::string_view();
    }
};

// Switches set by the command file or the dialogs for a conversion.
struct ConversionFlags {
    bool prettyprint = false;
    bool face2poly = false;
    bool smoothrender = false;
    bool subdividenpoly = false;
    bool merge2triangles = false;
    bool align = false;
    int sdmesh2poly = 0;
    bool nurbs2bezier = false;
    bool tessellation = false;
    bool separatepatches = false;
    bool xform2concat = false;  // Identity and Transform written as ConcatTransform
    bool inches2feet = false;   // the scene is scaled from inches to feet
    bool swvInput = false;      // informat ".swv.rib"
};

// The shadow passes a command file asked for (shadow, delshadow,
// screenwindow).
struct ShadowSettings {
    std::string sceneName;   // shadow: the scene
    bool requested = false;
    float halfWidth = 8.0f;  // screenwindow: half the extent of a light's camera
};

// What a command file asked the chain to do, beyond the conversion flags.
struct ChainSettings {
    bool foreignInput = false;  // dxffile / q3dfile named a file
    bool dxfDialect = false;    // informat ".rd2.dxf"
    bool atlInput = false;      // informat ".atl" (no further effect)
    bool tdmfInput = false;     // informat ".3dmf"
    bool shadingCopy = false;   // copyshade was used
    bool render = false;
    bool direction = false;     // a cast description was given: the director runs
    bool faceSets = false;
    int debugLevel = 0;
};

// Settings a subsystem above this layer keeps for one job (the director's
// cast description, for one). A part type names itself with a member
// `static constexpr char kPartKey = 0;`; the part is made on first use and
// dropped with the job's settings.
class JobPart {
public:
    virtual ~JobPart() = default;
};

class JobParts {
public:
    template <typename Part>
    Part& get() {
        for (auto& [key, part] : parts_) {
            if (key == &Part::kPartKey) return static_cast<Part&>(*part);
        }
        parts_.emplace_back(&Part::kPartKey, std::make_unique<Part>());
        return static_cast<Part&>(*parts_.back().second);
    }

private:
    std::vector<std::pair<const void*, std::unique_ptr<JobPart>>> parts_;
};

using CommandHandler = void (*)(BatchContext& ctx, std::string_view command);

// A command of the command files: its word (compared exactly) and its
// handler, which reads the command's parameters through the lexer.
struct CommandEntry {
    std::string_view word;
    CommandHandler handler;
};

// The commands a command file may use. This layer registers its own; the
// folders above it add theirs when the program starts.
class CommandTable {
public:
    void add(std::initializer_list<CommandEntry> entries) { entries_.insert(entries_.end(), entries); }
    const CommandEntry* find(std::string_view word) const {
        for (const CommandEntry& e : entries_) {
            if (e.word == word) return &e;
        }
        return nullptr;
    }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<CommandEntry> entries_;
};

// What lives as long as the program: the stores, the files and buffers, the
// message log, the mode consumers, and the tables of commands and converters.
struct ProgramResources {
    // Modal message boxes; headless they print "Caption: text" to stderr.
    std::function<void(std::string_view caption, std::string_view text)> messageBox;
    // Set by another thread (the window, when it is closed) to stop the job
    // at its next statement, as stopRequested does; null: nobody asks.
    const std::atomic<bool>* stopSignal = nullptr;

    MessageLog log;
    Capacities capacities;
    std::unique_ptr<AtomHeap> heap;

    StreamFile input{&log};
    StreamFile output{&log};
    StreamFile temp{&log};
    RibLexer lexer{LexerDialect::Batch};
    RibWriter writer;
    PolygonStore polygons;
    MeshScratch meshScratch;

    std::array<ModeConsumer*, kOutputModeCount> consumers{};
    CommandTable commands;
    ConverterTable converters;
};

// What one job sets up, from a command file or a command line: names,
// conversion flags, output formats, the chain's steps and the parts of the
// subsystems above. A job starts from a new one (globalReset).
struct JobSettings {
    FileNames names;
    ConversionFlags flags;
    OutputFormats formats;
    ChainSettings chain;
    ShadowSettings shadow;
    ShadingCopyState shadingCopy;
    SeriesJoin series;
    int tessellationLevel = 0;  // 0 Normal, 1 Rougher, 2 Roughest
    JobParts parts;
};

// What one run of the statement loop works with: the matrix, attribute and
// shading state, the consumer's policy and the interpreter's flags. The
// drivers reset it before each run (resetLexer, resetTransforms,
// resetAttributeBlocks, resetShading).
struct InterpreterState {
    TransformState transforms;
    AttributeState attributes;
    ShadingState shading;
    CameraValues camera;
    FogState fog;
    std::string surfaceTexture;  // texture file named by the last Surface

    OutputMode outputMode = OutputMode::RibToRib;
    ConsumerPolicy policy;  // the current consumer's, read when the statement loop starts
    bool echo = false;
    int indentLevel = 0;
    int valuesPerLine = 5;
    bool stopRequested = false;
    bool errorFlag = false;  // the job failed, though the statement loop goes on
    bool applyTransforms = true;
    bool captureIdentifier = false;
    IdentifierCapture capture;
    Atom currentAttributeName = 0;
    int identifierState = 2;  // 0/1: swv-dialect file before its world
    int frameNumber = 0;      // last FrameBegin number read
    int unexpectedTokens = 0;
};

// All state of the batch program, by lifetime: handed by reference to every
// handler, so that every job and every test starts from a known state.
class BatchContext : public ProgramResources, public JobSettings, public InterpreterState {
public:
    BatchContext();
    ~BatchContext();
    BatchContext(const BatchContext&) = delete;
    BatchContext& operator=(const BatchContext&) = delete;

    // Reads the capacities from `profile` (none: built-in values), then
    // allocates the stores. A failure is shown as a message box "Error!" that
    // names the store; the program must not go on.
    bool startUp(Profile* profile);

    JobSettings& job() { return *this; }

    // The consumer of the current mode (the base class when none is set).
    ModeConsumer& consumer() {
        ModeConsumer* c = consumers[static_cast<std::size_t>(outputMode)];
        return c != nullptr ? *c : noConsumer_;
    }

private:
    bool startingUp_ = false;
    ModeConsumer noConsumer_;
    std::unique_ptr<ModeConsumer> ribOutput_;  // the consumer of mode 0
};

// Makes `consumer` the consumer of `mode` for the lifetime of the object and
// puts the one before back afterwards.
class ConsumerInstallation {
public:
    ConsumerInstallation(BatchContext& ctx, OutputMode mode, ModeConsumer& consumer)
        : slot_(ctx.consumers[static_cast<std::size_t>(mode)]), saved_(slot_) {
        slot_ = &consumer;
    }
    ~ConsumerInstallation() { slot_ = saved_; }
    ConsumerInstallation(const ConsumerInstallation&) = delete;
    ConsumerInstallation& operator=(const ConsumerInstallation&) = delete;

private:
    ModeConsumer*& slot_;
    ModeConsumer* saved_;
};

}  // namespace vorn
