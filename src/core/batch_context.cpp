/*
 * Builds and starts the batch program's shared state. The constructor sends message boxes to
 * stderr, ties the lexer and writer to the input and output streams, registers the core commands
 * and installs the RIB output consumer for the RIB-to-RIB mode. startUp runs next: it takes
 * capacities from the profile, creates the atom heap and then allocates the polygon store,
 * dropping what it made when a step fails.
 */
#include "core/batch_context.h"

#include <algorithm>
#include <cstdio>

#include "core/command_file.h"
#include "core/mesh_output.h"

#include "platform/profile.h"

namespace vorn {

BatchContext::BatchContext() {
    messageBox = [](std::string_view caption, std::string_view text) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    };
    // A background picture named in the input is stored in the background-name register.
    lexer.onBackground = [this](std::string_view name) { names.backgroundName.assign(name); };
    lexer.setInput(&input);
    writer.setOutput(&output);
    ribOutput_ = makeRibOutput();
    addCoreCommands(commands);
    consumers[static_cast<std::size_t>(OutputMode::RibToRib)] = ribOutput_.get();
}

BatchContext::~BatchContext() = default;

// In this build every texture picture fails to load, leaving a line in the message log.
bool SceneHooks::loadSurfacePicture(BatchContext& ctx, const std::string& file) {
    ctx.log.printf("Cannot load %s: texture pictures are not available in this build",
                   file.c_str());
    return false;
}

bool BatchContext::startUp(Profile* profile) {
    if (profile != nullptr) {
        capacities.vertices = profile->readCapacity("NUMVERTS_MAX", capacities.vertices);
        capacities.edges = profile->readCapacity("NUMEDGES_MAX", capacities.edges);
        capacities.faces = profile->readCapacity("NUMFACES_MAX", capacities.faces);
        capacities.atomChunks = profile->readCapacity("ATOMHEAP_CHUNKS", capacities.atomChunks);
    }
    // The stores in their start-up order; each later store joins this list.
    // While starting, a failure is a message box and the program stops; later
    // the heap reports to the message log.
    startingUp_ = true;
    heap = std::make_unique<AtomHeap>(
        AtomHeapVariant::Batch, static_cast<std::size_t>(capacities.atomChunks),
        [this](std::string_view caption, std::string_view text) {
            // startingUp_ is checked at each report, so failures during initHeap reach a message
            // box and later ones only the log.
            if (startingUp_) {
                messageBox(caption, text);
            } else {
                log.append(text);
            }
        });
    bool ok = heap->initHeap();
    startingUp_ = false;
    if (!ok) {
        heap.reset();
        return false;
    }
    PolygonStore::Capacities sizes;
    // Clamping to at least 1 keeps a zero or negative capacity from asking for an empty store.
    sizes.vertices = static_cast<std::size_t>(std::max(capacities.vertices, 1L));
    sizes.faces = static_cast<std::size_t>(std::max(capacities.faces, 1L));
    sizes.edges = static_cast<std::size_t>(std::max(capacities.edges, 1L));
    const char* which = nullptr;
    if (!polygons.allocate(sizes, which)) {
        // The heap is dropped as well, so no half-started store remains; the message names the
        // store through which.
        heap.reset();
        polygons = PolygonStore{};
        messageBox("Error!", std::string("Cannot alloc ") + which + " memory");
        return false;
    }
    return true;
}

}  // namespace vorn
