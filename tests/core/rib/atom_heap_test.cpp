/*
 * Exercises AtomHeap, which keeps interned quoted names (atoms) and their keyed properties in
 * fixed-size arena chunks and measures its use in bytes. makeHeap builds a heap whose report
 * callback collects every caption and text, and initHeap must succeed first. resetHeap empties the
 * heap but keeps its chunks, and freeHeap releases them. Properties are scalars, matrices, item
 * lists or matrix lists, and freed nodes go onto free chains that later allocations reuse. The
 * expected byte counts are worked by hand: an atom costs its name length + 14, a scalar 12, a
 * matrix 72, and a list node 12 plus 8 per item or 68 per matrix.
 */
#include "core/rib/atom_heap.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

using Message = std::pair<std::string, std::string>;  // caption, text

// A heap of the given variant whose reports are collected in `log`.
AtomHeap makeHeap(AtomHeapVariant variant, std::vector<Message>& log, std::size_t chunks = 0) {
    // A chunks value of 0 selects the variant's default table size.
    if (chunks == 0) {
        chunks =
            variant == AtomHeapVariant::Batch ? AtomHeap::kBatchChunks : AtomHeap::kModellerChunks;
    }
    // The callback captures log by reference, so log must outlive the returned heap.
    AtomHeap heap(variant, chunks, [&log](std::string_view caption, std::string_view text) {
        log.emplace_back(std::string(caption), std::string(text));
    });
    EXPECT_TRUE(heap.initHeap());
    return heap;
}

std::vector<std::uint32_t> items(const AtomHeap& heap, Atom atom, PropertyKey key) {
    std::vector<std::uint32_t> out;
    // A cell of 0 ends the walk, so an absent or emptied list yields an empty vector.
    for (ListCell c = heap.firstCell(atom, key); c != 0; c = heap.nextCell(c)) {
        out.push_back(heap.cellItem(c));
    }
    return out;
}

constexpr PropertyKey kScalar = 0x109;      // AA_UIOBJNUM
constexpr PropertyKey kAtomList = 0x10101;  // AA_UICHILDREN
constexpr PropertyKey kMatrix = 0x30103;    // AA_UICTM
constexpr PropertyKey kValues = 0x40104;    // a value list
constexpr PropertyKey kMatrices = 0x50112;  // AA_UISCRPARTVEC

// Well-known atom node sizes (name length + 14): "" 16, "World" 21,
// "_World" 22, "name" 20, "shadinggroup" 28 = 107; the batch program adds
// linkcc 20, linkcr 20, linkcrgroup 25, "periodic" 24, "clamp" 21, "black" 21.
constexpr std::size_t kModellerStart = 107;
// 131 = 20 + 20 + 25 + 24 + 21 + 21, the six atoms only the batch variant adds.
constexpr std::size_t kBatchStart = 107 + 131;

TEST(AtomHeapIntern, SameNameSameAtomAndCaseMatters) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    // "\"arm\"" is 5 characters with its quotes, so interning it costs 5 + 14 = 19 bytes. Lookups
    // are case sensitive, and find never creates an atom.
    const Atom arm = heap.intern("\"arm\"");
    ASSERT_NE(arm, 0u);
    EXPECT_EQ(heap.bytesUsed(), kModellerStart + 5 + 14);

    EXPECT_EQ(heap.intern("\"arm\""), arm);
    EXPECT_EQ(heap.bytesUsed(), kModellerStart + 19) << "a second intern allocates nothing";
    const Atom upper = heap.intern("\"Arm\"");
    EXPECT_NE(upper, arm);
    EXPECT_EQ(heap.name(arm), "\"arm\"");
    EXPECT_EQ(heap.name(upper), "\"Arm\"");
    EXPECT_EQ(heap.find("\"ARM\""), 0u);
    EXPECT_EQ(heap.find("\"arm\""), arm);
    EXPECT_TRUE(log.empty());
}

TEST(AtomHeapIntern, WellKnownAtomsInResetOrder) {
    std::vector<Message> log;
    AtomHeap batch = makeHeap(AtomHeapVariant::Batch, log);
    const WellKnownAtoms& b = batch.wellKnown();
    const std::array<std::pair<Atom, std::string_view>, 11> expected = {{
        {b.global, "\"\""},
        {b.world, "\"World\""},
        {b.underWorld, "\"_World\""},
        {b.name, "\"name\""},
        {b.shadingGroup, "\"shadinggroup\""},
        {b.linkcc, "linkcc"},
        {b.linkcr, "linkcr"},
        {b.linkcrgroup, "linkcrgroup"},
        {b.periodic, "\"periodic\""},
        {b.clamp, "\"clamp\""},
        {b.black, "\"black\""},
    }};
    // Handles grow with allocation, so strictly increasing handles in list order confirm the reset
    // order. The three link atoms are stored without quotes.
    Atom previous = 0;
    for (const auto& [atom, text] : expected) {
        EXPECT_EQ(batch.name(atom), text);
        EXPECT_GT(atom, previous) << text << " allocated out of order";
        previous = atom;
    }
    EXPECT_EQ(batch.bytesUsed(), kBatchStart);

    AtomHeap modeller = makeHeap(AtomHeapVariant::Modeller, log);
    EXPECT_EQ(modeller.name(modeller.wellKnown().shadingGroup), "\"shadinggroup\"");
    // The modeller variant has no link atoms: the handle is 0, find fails, and the heap starts at
    // 107 bytes.
    EXPECT_EQ(modeller.wellKnown().linkcc, 0u);
    EXPECT_EQ(modeller.find("linkcc"), 0u);
    EXPECT_EQ(modeller.bytesUsed(), kModellerStart);
}

TEST(AtomHeapProperties, ReplacingKeepsOneNode) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    const Atom cube = heap.intern("\"cube\"");
    // A scalar property costs 12 bytes and a matrix 72. Setting an existing key overwrites its
    // node without allocating.
    std::size_t used = heap.bytesUsed();

    EXPECT_EQ(heap.assocget(cube, kScalar), 0u) << "absent key";
    ASSERT_TRUE(heap.assocset(cube, kScalar, 5));
    EXPECT_EQ(heap.bytesUsed(), used + 12);
    ASSERT_TRUE(heap.assocset(cube, kScalar, 9));
    EXPECT_EQ(heap.bytesUsed(), used + 12);
    EXPECT_EQ(heap.assocget(cube, kScalar), 9u);
    used = heap.bytesUsed();

    std::array<float, 16> m{};
    m[0] = 3;
    ASSERT_TRUE(heap.assocsetMatrix(cube, kMatrix, m.data()));
    EXPECT_EQ(heap.bytesUsed(), used + 72);
    m[0] = 4;
    m[15] = -1.5f;
    ASSERT_TRUE(heap.assocsetMatrix(cube, kMatrix, m.data()));
    EXPECT_EQ(heap.bytesUsed(), used + 72);
    std::array<float, 16> out{};
    ASSERT_TRUE(heap.assocgetMatrix(cube, kMatrix, out.data()));
    EXPECT_EQ(out, m);
    EXPECT_EQ(heap.propertyKeys(cube), (std::vector<PropertyKey>{kScalar, kMatrix}));

    // A matrix goes only under a matrix key, so no 12-byte node is ever
    // overwritten with 64 bytes of floats.
    EXPECT_FALSE(heap.assocset(cube, 0x30108, 1));
    EXPECT_FALSE(heap.assocsetMatrix(cube, 0x108, m.data()));
    EXPECT_FALSE(heap.assocappend(cube, 0x108, 1));
    EXPECT_EQ(heap.propertyKeys(cube).size(), 2u);
    EXPECT_TRUE(log.empty());
}

// Keys compare as signed ints: INT_MIN and -2 come before 0, whatever the order in which they were
// set.
TEST(AtomHeapProperties, KeysSortedAsSigned) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Batch, log);
    const Atom a = heap.intern("\"a\"");
    std::array<float, 16> m{};
    heap.assocsetMatrix(a, kMatrix, m.data());
    heap.assocset(a, 5, 1);
    heap.assocappend(a, kAtomList, a);
    heap.assocset(a, -2, 2);
    heap.assocset(a, 0, 3);
    heap.assocset(a, INT_MIN, 4);
    EXPECT_EQ(heap.propertyKeys(a),
              (std::vector<PropertyKey>{INT_MIN, -2, 0, 5, kAtomList, kMatrix}));
    EXPECT_EQ(heap.assocget(a, -2), 2u);
    EXPECT_EQ(heap.assocget(a, INT_MIN), 4u);
}

struct FillCase {
    AtomHeapVariant variant;
    std::size_t chunks;
    std::size_t capacity;  // chunks * 32764, worked out by hand
    const char* text;
};

TEST(AtomHeapArena, ChunkBeyondTableIsRefused) {
    // 20 × 32764 = 655280 and 64 × 32764 = 2096896. bytesUsed reaches the full capacity because a
    // chunk's unused tail counts as used once the next chunk opens. Only the modeller's message
    // ends in a newline.
    const FillCase cases[] = {
        {AtomHeapVariant::Batch, 20, 655280, "Atom heap max reached"},
        {AtomHeapVariant::Modeller, 64, 2096896, "Atom heap max reached\n"},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.chunks);
        std::vector<Message> log;
        AtomHeap heap = makeHeap(c.variant, log, c.chunks);
        // The first chunk holds the well-known atoms, so a whole-chunk request
        // opens a new chunk each time.
        std::size_t granted = 0;
        while (heap.allocate(AtomHeap::kChunkSize) != 0) ++granted;
        EXPECT_EQ(granted, c.chunks - 1);
        EXPECT_EQ(heap.chunksInUse(), c.chunks);
        EXPECT_EQ(heap.bytesUsed(), c.capacity);
        EXPECT_EQ(heap.capacityBytes(), c.capacity);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], Message("Error!", c.text));

        // Once the table is full, intern fails as well and logs a second report.
        EXPECT_EQ(heap.intern("\"late\""), 0u);
        EXPECT_EQ(log.size(), 2u);
    }
}

TEST(AtomHeapArena, RestOfChunkIsAbandoned) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    // Filling the rest of chunk 1 brings the total to exactly 32764, which shows that kChunkSize
    // is 32764. Then 8 bytes open chunk 2 at 32772, and 32752 more reach 65524. That leaves 65528
    // − 65524 = 4 bytes, too few for the next 8, so those 4 are abandoned but counted: 65528 + 8 =
    // 65536 in chunk 3.
    ASSERT_NE(heap.allocate(AtomHeap::kChunkSize - kModellerStart), 0u);
    EXPECT_EQ(heap.bytesUsed(), 32764u);
    EXPECT_EQ(heap.chunksInUse(), 1u);

    ASSERT_NE(heap.allocate(8), 0u);
    EXPECT_EQ(heap.bytesUsed(), 32772u);
    ASSERT_NE(heap.allocate(32752), 0u);  // 4 bytes left in chunk 2
    EXPECT_EQ(heap.bytesUsed(), 65524u);
    const std::uint32_t cell = heap.allocate(8);
    ASSERT_NE(cell, 0u);
    EXPECT_EQ(heap.bytesUsed(), 65536u);
    EXPECT_EQ(heap.chunksInUse(), 3u);
    // A cell at a chunk start can address exactly kChunkSize bytes through data. Asking for one
    // more byte gives nullptr.
    EXPECT_NE(heap.data(cell, AtomHeap::kChunkSize), nullptr) << "cell starts a fresh chunk";
    EXPECT_EQ(heap.data(cell, AtomHeap::kChunkSize + 1), nullptr);

    // Larger than a chunk: refused without touching the arena.
    EXPECT_EQ(heap.allocate(AtomHeap::kChunkSize + 1), 0u);
    // A 32764-character name needs 32778 bytes, more than a chunk, so it is refused with the same
    // report.
    EXPECT_EQ(heap.intern(std::string(AtomHeap::kChunkSize, 'x')), 0u);
    EXPECT_EQ(heap.bytesUsed(), 65536u);
    EXPECT_EQ(log, (std::vector<Message>(2, {"Error!", "Atom heap max reached\n"})));
}

TEST(AtomHeapArena, ResetEmptiesHeapAndReusesChunks) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Batch, log);
    const Atom world = heap.wellKnown().world;
    const Atom cube = heap.intern("\"cube\"");
    heap.assocset(world, kScalar, 1);
    heap.assocappend(cube, kValues, 1);
    heap.assocappend(cube, kValues, 2);
    heap.assocremove(cube, kValues, 0);
    heap.allocate(AtomHeap::kChunkSize);
    heap.allocate(AtomHeap::kChunkSize);
    // Before the reset there are three chunks and one freed list cell on the VNode chain.
    ASSERT_EQ(heap.chunksAllocated(), 3u);
    ASSERT_EQ(heap.freeChainLength(FreeChain::VNode), 1u);

    // resetHeap drops interned atoms, properties and free chains and rebuilds the well-known
    // atoms, but keeps all three chunks for reuse.
    heap.resetHeap();
    EXPECT_EQ(heap.chunksInUse(), 1u);
    EXPECT_EQ(heap.chunksAllocated(), 3u);
    EXPECT_EQ(heap.bytesUsed(), kBatchStart);
    EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 0u);
    EXPECT_EQ(heap.name(heap.wellKnown().world), "\"World\"");
    EXPECT_TRUE(heap.propertyKeys(heap.wellKnown().world).empty());
    EXPECT_EQ(heap.find("\"cube\""), 0u);
    const Atom fresh = heap.intern("\"cube\"");
    EXPECT_TRUE(heap.propertyKeys(fresh).empty());

    heap.allocate(AtomHeap::kChunkSize);
    heap.allocate(AtomHeap::kChunkSize);
    heap.allocate(AtomHeap::kChunkSize);
    // Chunks 2 and 3 are handed out again, and only the third request needs a new chunk.
    EXPECT_EQ(heap.chunksAllocated(), 4u) << "only the fourth chunk is new";

    // freeHeap returns every chunk. A stale atom's name then reads empty, and initHeap must run
    // again before reuse.
    heap.freeHeap();
    EXPECT_EQ(heap.chunksAllocated(), 0u);
    EXPECT_EQ(heap.name(fresh), "");
    ASSERT_TRUE(heap.initHeap());
    EXPECT_EQ(heap.bytesUsed(), kBatchStart);
    EXPECT_TRUE(log.empty());
}

struct ListCase {
    const char* what;
    std::vector<std::uint32_t> before;
    bool insert;  // else remove
    std::size_t position;
    bool accepted;
    std::vector<std::uint32_t> after;
};

// Insert at p places the item after the first p items, and any p past the end appends. Remove
// takes item p counting from 0 and refuses p ≥ length.
TEST(AtomHeapLists, InsertAndRemovePositions) {
    const std::vector<std::uint32_t> abc = {1, 2, 3};
    const ListCase cases[] = {
        {"insert at head", abc, true, 0, true, {9, 1, 2, 3}},
        {"insert after first", abc, true, 1, true, {1, 9, 2, 3}},
        {"insert after last", abc, true, 3, true, {1, 2, 3, 9}},
        {"insert past end appends", abc, true, 7, true, {1, 2, 3, 9}},
        {"insert into absent list", {}, true, 5, true, {9}},
        {"remove head", abc, false, 0, true, {2, 3}},
        {"remove after first", abc, false, 1, true, {1, 3}},
        {"remove last", abc, false, 2, true, {1, 2}},
        {"remove at length refused", abc, false, 3, false, {1, 2, 3}},
        {"remove far past end refused", abc, false, 100, false, {1, 2, 3}},
        {"remove only item", {4}, false, 0, true, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Message> log;
        AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
        const Atom a = heap.intern("\"a\"");
        for (std::uint32_t item : c.before) ASSERT_TRUE(heap.assocappend(a, kValues, item));
        const bool accepted = c.insert ? heap.associnsert(a, kValues, 9, c.position)
                                       : heap.assocremove(a, kValues, c.position);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(items(heap, a, kValues), c.after);
        // One VNode per removed cell. For an insert, the size_t subtraction wraps to the maximum
        // and the + 1 brings it back to 0.
        EXPECT_EQ(heap.freeChainLength(FreeChain::VNode),
                  c.before.size() - c.after.size() + (c.insert ? 1 : 0));
    }
}

TEST(AtomHeapLists, RemovingOnlyItemLeavesEmptyProperty) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Batch, log);
    const Atom a = heap.intern("\"a\"");
    heap.assocappend(a, kAtomList, heap.wellKnown().world);
    // Removing the only item keeps the key with no cells. assocget then gives 0, and a second
    // remove finds nothing to take.
    ASSERT_TRUE(heap.assocremove(a, kAtomList, 0));
    EXPECT_TRUE(heap.hasProperty(a, kAtomList));
    EXPECT_EQ(heap.assocget(a, kAtomList), 0u);
    EXPECT_FALSE(heap.assocremove(a, kAtomList, 0));
}

TEST(AtomHeapLists, RemovedCellIsHandedOutAgain) {
    for (AtomHeapVariant variant : {AtomHeapVariant::Batch, AtomHeapVariant::Modeller}) {
        std::vector<Message> log;
        AtomHeap heap = makeHeap(variant, log);
        const Atom a = heap.intern("\"a\"");
        heap.assocappend(a, kValues, 1);
        heap.assocappend(a, kValues, 2);
        const ListCell second = heap.nextCell(heap.firstCell(a, kValues));
        ASSERT_TRUE(heap.assocremove(a, kValues, 1));
        EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 1u);

        const std::size_t used = heap.bytesUsed();
        // The freed cell of item 2 becomes b's first cell, so b costs only its atom (3 + 14 = 17)
        // and a 12-byte list node.
        heap.assocappend(heap.intern("\"b\""), kValues, 7);  // new atom + node, old cell
        EXPECT_EQ(heap.bytesUsed(), used + 17 + 12);
        EXPECT_EQ(heap.firstCell(heap.find("\"b\""), kValues), second);
        EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 0u);
    }
}

TEST(AtomHeapLists, MatrixListCellsAndTheirChain) {
    std::array<float, 16> m1{};
    std::array<float, 16> m2{};
    m1[3] = 1.25f;
    m2[12] = -8;
    struct {
        AtomHeapVariant variant;
        std::size_t chained;  // VMNODE chain after removing one cell
    } cases[] = {{AtomHeapVariant::Modeller, 1}, {AtomHeapVariant::Batch, 0}};
    for (const auto& c : cases) {
        std::vector<Message> log;
        AtomHeap heap = makeHeap(c.variant, log);
        const Atom a = heap.intern("\"a\"");
        const std::size_t used = heap.bytesUsed();
        ASSERT_TRUE(heap.assocappendMatrix(a, kMatrices, m1.data()));
        ASSERT_TRUE(heap.assocappendMatrix(a, kMatrices, m2.data()));
        // A matrix list costs a 12-byte node plus 68 bytes per matrix cell.
        EXPECT_EQ(heap.bytesUsed(), used + 12 + 2 * 68);
        EXPECT_FALSE(heap.assocappendMatrix(a, kValues, m1.data()));

        std::array<float, 16> out{};
        ListCell cell = heap.firstCell(a, kMatrices);
        ASSERT_TRUE(heap.cellMatrix(cell, out.data()));
        EXPECT_EQ(out, m1);
        ASSERT_TRUE(heap.cellMatrix(heap.nextCell(cell), out.data()));
        EXPECT_EQ(out, m2);

        ASSERT_TRUE(heap.assocremove(a, kMatrices, 0));
        EXPECT_EQ(heap.freeChainLength(FreeChain::VMNode), c.chained);
        EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 0u);
        heap.assocappendMatrix(a, kMatrices, m1.data());
        // Only the modeller variant chains freed matrix cells. The batch variant's re-append takes
        // a fresh cell (3 × 68 in all), while the modeller reuses the freed one (2 × 68).
        EXPECT_EQ(heap.bytesUsed(), used + 12 + (c.chained ? 2 : 3) * 68);
    }
}

TEST(AtomHeapReports, NullAtomNamesOperationAndKey) {
    for (AtomHeapVariant variant : {AtomHeapVariant::Batch, AtomHeapVariant::Modeller}) {
        std::vector<Message> log;
        AtomHeap heap = makeHeap(variant, log);
        const std::size_t used = heap.bytesUsed();
        // Every operation on atom 0 fails, allocates nothing, and reports its name and the key in
        // eight hex digits. -2 shows as fffffffe, and assocappend reports itself as assocset.
        EXPECT_FALSE(heap.assocset(0, 0x2010D, 1));
        EXPECT_EQ(heap.assocget(0, -2), 0u);
        heap.assocbit(0, 0x400, 0x400, true);
        EXPECT_FALSE(heap.assocappend(0, kAtomList, 1));
        const std::vector<Message> expected = {
            {"Error", "Tried to assocset 0002010d for NULL"},
            {"Error", "Tried to assocget fffffffe for NULL"},
            {"Error", "Tried to assocbit 00000400 for NULL"},
            {"Error", "Tried to assocset 00010101 for NULL"},
        };
        EXPECT_EQ(log, expected);
        EXPECT_EQ(heap.bytesUsed(), used);
    }
}

TEST(AtomHeapReports, UnsetMatrixGivesIdentity) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    const Atom cube = heap.intern("\"cube\"");
    std::array<float, 16> out;
    out.fill(7);
    // An unset matrix returns false, overwrites out with the identity, and reports the key with
    // the atom's quoted name.
    EXPECT_FALSE(heap.assocgetMatrix(cube, kMatrix, out.data()));
    const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(out, identity);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], Message("Error", "tried to get unset matrix 00030103 for \"cube\""));
}

TEST(AtomHeapFlags, AssocbitDropScrapAndRelease) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    const Atom a = heap.intern("\"a\"");
    const Atom world = heap.wellKnown().world;
    heap.assocset(a, 0x109, 1);  // model side
    heap.assocset(a, 0x309, 2);  // skeleton side
    heap.assocset(a, 0x10E, 3);  // model side, number above 9
    heap.assocappend(a, 0x10101, world);
    heap.assocappend(a, 0x10301, world);

    // Mask 0: every model-side key becomes scrap; 0x50E now sorts after 0x509.
    heap.assocbit(a, 0, AtomHeap::kScrapFlag, true);
    EXPECT_EQ(heap.propertyKeys(a),
              (std::vector<PropertyKey>{0x309, 0x509, 0x50E, 0x10301, 0x10501}));
    EXPECT_EQ(heap.assocget(a, 0x50E), 3u);

    heap.assocset(a, 0x109, 4);  // the replacement value, not scrap
    // dropScrap removes the three scrap keys. Their key nodes go on the KNode chain, and the
    // single cell of 0x10501's list goes on the VNode chain.
    heap.dropScrap(a, 0);
    EXPECT_EQ(heap.propertyKeys(a), (std::vector<PropertyKey>{0x109, 0x309, 0x10301}));
    EXPECT_EQ(heap.freeChainLength(FreeChain::KNode), 3u);
    EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 1u);

    // 0x109 would become 0x309, which exists: skipped, so keys stay unique.
    heap.assocbit(a, 0x100, AtomHeap::kSkeletonFlag, true);
    EXPECT_EQ(heap.propertyKeys(a), (std::vector<PropertyKey>{0x109, 0x309, 0x10301}));
    EXPECT_EQ(heap.assocget(a, 0x109), 4u);
    EXPECT_EQ(heap.assocget(a, 0x309), 2u);

    // A mask picks the skeleton side; dropping by that mask removes only it.
    heap.assocbit(a, AtomHeap::kSkeletonFlag, AtomHeap::kScrapFlag, true);
    EXPECT_EQ(heap.propertyKeys(a), (std::vector<PropertyKey>{0x109, 0x709, 0x10701}));
    // Clearing the scrap flag on the keys that carry it restores 0x309 and 0x10301.
    heap.assocbit(a, AtomHeap::kScrapFlag, AtomHeap::kScrapFlag, false);
    EXPECT_EQ(heap.propertyKeys(a), (std::vector<PropertyKey>{0x109, 0x309, 0x10301}));

    heap.assocappend(a, 0x10301, world);  // reuses the dropped list's cell
    heap.assocappend(a, 0x10301, 0);
    EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 0u);
    // The list now holds three cells: world from the start, world in the reused cell, and NULL.
    // releaseValue frees all three but keeps the key.
    heap.releaseValue(a, 0x10301);
    EXPECT_TRUE(heap.hasProperty(a, 0x10301));
    EXPECT_EQ(heap.firstCell(a, 0x10301), 0u);
    EXPECT_EQ(heap.freeChainLength(FreeChain::VNode), 3u);
    EXPECT_TRUE(log.empty());
}

TEST(AtomHeapUsageReport, SmallHeapWorkedByHand) {
    std::vector<Message> log;
    AtomHeap heap = makeHeap(AtomHeapVariant::Modeller, log);
    const Atom cube = heap.intern("\"cube\"");             // 20 bytes
    const Atom lamp = heap.intern("\"lamp\"");             // 20 bytes
    heap.assocsetFloat(cube, 0x11E, 0.25f);                // 12: AA_UISHAPETXS1 as %f
    heap.assocset(cube, 0x109, 42);                        // 12
    heap.assocsetFloat(cube, 0x126, 1.0f);                 // 12: number 38, past the %f range
    heap.assocappend(cube, 0x10101, lamp);                 // 20
    heap.assocappend(cube, 0x10101, 0);                    // 8: NULL item
    heap.assocset(cube, 0x20302, heap.wellKnown().world);  // 12, skeleton side
    const float ctm[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1.5f, -2, 3.25f, 1};
    heap.assocsetMatrix(cube, 0x30103, ctm);  // 72
    heap.assocappend(cube, 0x40504, 255);     // 20, scrap
    const float pose[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    heap.assocappendMatrix(cube, 0x50712, pose);                 // 80, both flags
    heap.assocappend(lamp, 0x40129, AtomHeap::fromFloat(1.5f));  // 20
    heap.assocappend(lamp, 0x40129, AtomHeap::fromFloat(-2));    // 8
    heap.assocset(lamp, 0x2A, 0x3F800000);                       // 12: number 42 but scalar, so hex
    heap.assocset(lamp, 0x63, 5);                                // 12: number without a name
    heap.assocappend(lamp, 0x4012A, 7);                          // 20
    heap.assocremove(lamp, 0x4012A, 0);                          // one VNODE
    heap.assocset(lamp, 0x50D, 1);                               // 12
    // Cube costs 12 + 12 + 12 + 20 + 8 + 12 + 72 + 20 + 80 = 248 and lamp 20 + 8 + 12 + 12 + 20 +
    // 12 = 84. Freed nodes do not lower bytesUsed.
    heap.dropScrap(lamp, 0);                                     // one KNODE
    // 107 + 20 + 20 + 248 (cube) + 84 (lamp) = 479 bytes; 479 * 100 / 2096896.
    const std::string expected =
        "Atom heap usage: 479/2096896 (0.022843 percent)\n"
        "Free chain: KNODE 1 KMNODE 0 VNODE 1 VMNODE 0\n"
        "\"\"\n"
        "\"World\"\n"
        "\"_World\"\n"
        "\"cube\"\n"
        "    AA_UIOBJNUM\n"
        "        0000002a\n"
        "    AA_UISHAPETXS1\n"
        "        0.250000\n"
        "    AA_UISCRAP\n"
        "        3f800000\n"
        "    AA_UICHILDREN\n"
        "        \"lamp\"\n"
        "        NULL\n"
        "    AA_UIPARENT | AA_UI4SKELETON\n"
        "        \"World\"\n"
        "    AA_UICTM\n"
        "        2.000000 0.000000 0.000000 0.000000 \n"
        "        0.000000 2.000000 0.000000 0.000000 \n"
        "        0.000000 0.000000 2.000000 0.000000 \n"
        "        1.500000 -2.000000 3.250000 1.000000 \n"
        "    AA_UINUMSHAPES | AA_UI4SCRAP\n"
        "        000000ff\n"
        "    AA_UISCRPARTVEC | AA_UI4SKELETON | AA_UI4SCRAP\n"
        "        1.000000 0.000000 0.000000 0.000000 \n"
        "        0.000000 0.000000 -1.000000 0.000000 \n"
        "        0.000000 1.000000 0.000000 0.000000 \n"
        "        0.000000 0.000000 0.000000 1.000000 \n"
        "\n"
        "\"lamp\"\n"
        "    AA_UILIGHTTO\n"
        "        3f800000\n"
        "    00000063\n"
        "        00000005\n"
        "    AA_UILIGHTFROM\n"
        "        1.500000\n"
        "        -2.000000\n"
        "    AA_UILIGHTTO\n"
        "\"name\"\n"
        "\"shadinggroup\"\n";
    std::string out = "header\n";
    // reportUsage appends to out. Each property line uses the key's name or, for a key with no
    // name, its hex value, plus "| AA_UI4..." for each flag. Values print in hex unless the key is
    // one printed with %f. The emptied 0x4012A list keeps its name line, and the dropped 0x50D
    // does not appear.
    heap.reportUsage(out);
    EXPECT_EQ(out, "header\n" + expected);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vorn
