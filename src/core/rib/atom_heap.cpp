/*
 * Stores interned name atoms and their keyed properties in an arena of fixed-size byte chunks, so
 * the whole heap can be copied, reset or freed as raw memory. A handle packs a 1-based chunk slot
 * above a 15-bit byte offset. Every access goes through at(), which turns handle 0 or any
 * out-of-range span into nullptr, so load yields 0 and store does nothing. Atoms are found through
 * a power-of-two hash table whose chains run through the atoms' own link words. Each atom heads a
 * key-sorted list of property nodes holding a word, a matrix or the head of a cell list, and freed
 * nodes go to per-size free chains for takeNode to reuse.
 */
#include "core/rib/atom_heap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace vorn {

namespace {

// Atom node: next atom in its hash bucket, a spare link word, property list
// head, name + NUL (+ one spare byte, counted in kAtomNodeOverhead). The two
// link words are where a name tree would keep its subtrees.
constexpr std::size_t kAtomNextInBucket = 0;
constexpr std::size_t kAtomProperties = 8;
// The name starts after three 4-byte words (bucket link, spare link, property head), so its
// NUL-terminated bytes begin at byte 12 of the node.
constexpr std::size_t kAtomName = 12;

// Property node: next, key, value (or 16 floats for a matrix property).
constexpr std::size_t kNodeNext = 0;
// The key is stored as its raw 32-bit pattern; flag bits, type and property number are all part of
// it, and lists are kept sorted by this whole value.
constexpr std::size_t kNodeKey = 4;
constexpr std::size_t kNodeValue = 8;

// List cell: next, item (or 16 floats for a matrix cell).
constexpr std::size_t kCellNext = 0;
// The next word is at offset 0, as in property nodes, so takeNode and giveNode can thread any free
// node through its first word.
constexpr std::size_t kCellItem = 4;

constexpr std::size_t kMatrixBytes = 16 * sizeof(float);
// An offset needs 15 bits, so a handle is (slot << 15) | offset; slot 1 offset 100 gives 32868,
// and no live handle can be 0 because slots start at 1.
constexpr std::uint32_t kOffsetBits = 15;
constexpr std::uint32_t kOffsetMask = (1u << kOffsetBits) - 1;

// Row-major 4x4 identity; assocgetMatrix writes it into the output before any check, so every
// failed read still leaves a usable matrix.
constexpr std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Report names of the modeller's property numbers (key bits 0-7).
constexpr std::array<std::string_view, 47> kPropertyNames = {
    "AA_UI4SKELETON",  "AA_UICHILDREN",   "AA_UIPARENT",     "AA_UICTM",        "AA_UINUMSHAPES",
    "AA_UISHAPES",     "AA_UISHAPECOLOR", "AA_UILIGHTS",     "AA_UICAMERATM",   "AA_UIOBJNUM",
    "AA_UIOBJLINKTO",  "AA_UIOBJSELECT",  "AA_UISHDLINKTO",  "AA_UIIDENTIFIER", "AA_UICARTVEC",
    "AA_UIHASCARTVEC", "AA_UIKEYARTVEC",  "AA_UIKEYFNUM",    "AA_UISCRPARTVEC", "AA_UISCRPFRAMES",
    "AA_UIHASSCRAP",   "AA_UIORGTM",      "AA_UISHAPEADDR",  "AA_UISHAPEADDR2", "AA_UISHAPEADDR3",
    "AA_UITEXMAPS",    "AA_UITEXWRAP",    "AA_UITEXPICFILE", "AA_UISHAPETXMAP", "AA_UISHAPETXATT",
    "AA_UISHAPETXS1",  "AA_UISHAPETXT1",  "AA_UISHAPETXS2",  "AA_UISHAPETXT2",  "AA_UISHAPETXS3",
    "AA_UISHAPETXT3",  "AA_UISHAPETXS4",  "AA_UISHAPETXT4",  "AA_UISCRAP",      "AA_UIOBJLIST",
    "AA_UICMDPARMS",   "AA_UILIGHTFROM",  "AA_UILIGHTTO",    "AA_UISURFACES",   "AA_UISURFACE",
    "AA_UISHAPETXCOD", "AA_UIHIDDEN",
};

// The three value types whose property word is the head of a cell list rather than a value of its
// own.
bool isListType(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(ValueType::AtomList) ||
           type == static_cast<std::uint32_t>(ValueType::ValueList) ||
           type == static_cast<std::uint32_t>(ValueType::MatrixList);
}

// Keys whose cells hold one word each; matrix lists are left out because their cells come from the
// larger VMNode chain.
bool isItemListKey(PropertyKey key) {
    return AtomHeap::hasType(key, ValueType::AtomList) ||
           AtomHeap::hasType(key, ValueType::ValueList);
}

// Matrix properties need a node with room for 16 floats, so they draw from and return to a
// separate chain.
FreeChain propertyChain(PropertyKey key) {
    return AtomHeap::hasType(key, ValueType::Matrix) ? FreeChain::KMNode : FreeChain::KNode;
}

FreeChain cellChain(PropertyKey key) {
    return AtomHeap::hasType(key, ValueType::MatrixList) ? FreeChain::VMNode : FreeChain::VNode;
}

// Maps each free chain to the node size takeNode must allocate when that chain is empty.
std::size_t chainSize(FreeChain chain) {
    switch (chain) {
        case FreeChain::KNode:
            return AtomHeap::kPropertyNodeSize;
        case FreeChain::KMNode:
            return AtomHeap::kMatrixPropertyNodeSize;
        case FreeChain::VNode:
            return AtomHeap::kCellSize;
        case FreeChain::VMNode:
            return AtomHeap::kMatrixCellSize;
    }
    // Only reached for a value outside the enum; falls back to the plain property-node size.
    return AtomHeap::kPropertyNodeSize;
}

// The key as C's "%08lx" prints a 32-bit unsigned long.
std::string hex8(std::uint32_t value) {
    char text[16];
    // The buffer holds eight hex digits plus NUL; a wider value is cut to fit by snprintf rather
    // than overflowing.
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
    return text;
}

void appendFloat(std::string& out, double value) {
    // "%f" prints every integer digit, so a large float can need hundreds of characters; the
    // buffer is sized for the widest double.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    out += text;
}

constexpr std::string_view kIndent1 = "    ";
constexpr std::string_view kIndent2 = "        ";

}  // namespace

AtomHeap::AtomHeap(AtomHeapVariant variant, std::size_t chunkCapacity, AtomHeapReporter reporter)
    : variant_(variant), reporter_(std::move(reporter)) {
    // Only the slot table is sized here, to at least one and at most kMaxChunks slots; chunk
    // memory is allocated lazily by initHeap or allocate.
    chunks_.resize(std::clamp<std::size_t>(chunkCapacity, 1, kMaxChunks));
}

AtomHeap::~AtomHeap() = default;
AtomHeap::AtomHeap(AtomHeap&&) noexcept = default;
AtomHeap& AtomHeap::operator=(AtomHeap&&) noexcept = default;

// --- arena ---------------------------------------------------------------

const std::byte* AtomHeap::at(std::uint32_t handle, std::size_t offset, std::size_t size) const {
    // The slot is 1-based, so slot 0 (any handle below 32768, including 0) and slots for
    // unallocated chunks yield nullptr.
    const std::uint32_t slot = handle >> kOffsetBits;
    if (slot == 0 || slot > chunks_.size() || !chunks_[slot - 1]) return nullptr;
    // The span must end inside the chunk; this bound is what lets callers pass a handle of 0 or a
    // stale handle and just get nullptr.
    const std::size_t start = (handle & kOffsetMask) + offset;
    if (start + size > kChunkSize) return nullptr;
    return chunks_[slot - 1].get() + start;
}

std::byte* AtomHeap::at(std::uint32_t handle, std::size_t offset, std::size_t size) {
    // Shares the bounds checks of the const overload rather than repeating them.
    return const_cast<std::byte*>(std::as_const(*this).at(handle, offset, size));
}

// A failed lookup gives 0, which every list walk treats as the end, so a broken handle ends a loop
// instead of reading outside a chunk.
std::uint32_t AtomHeap::load(std::uint32_t handle, std::size_t offset) const {
    std::uint32_t value = 0;
    if (const std::byte* p = at(handle, offset, sizeof value)) std::memcpy(&value, p, sizeof value);
    return value;
}

// Copies through memcpy because arena offsets need not be aligned for a direct uint32_t access.
void AtomHeap::store(std::uint32_t handle, std::size_t offset, std::uint32_t value) {
    if (std::byte* p = at(handle, offset, sizeof value)) std::memcpy(p, &value, sizeof value);
}

bool AtomHeap::isAtom(Atom atom) const {
    // Checks that the fixed header and the NUL of an empty name fit; the spare byte in
    // kAtomNodeOverhead is not required.
    return at(atom, 0, kAtomNodeOverhead - 1) != nullptr;
}

std::byte* AtomHeap::data(std::uint32_t handle, std::size_t size) {
    return at(handle, 0, size);
}

std::size_t AtomHeap::chunksAllocated() const {
    return static_cast<std::size_t>(
        std::count_if(chunks_.begin(), chunks_.end(), [](const auto& c) { return c != nullptr; }));
}

// The first chunk is kept if it already exists, so repeated calls reuse memory and only rewind the
// arena.
bool AtomHeap::initHeap() {
    if (!chunks_[0]) {
        // The trailing () zero-fills the chunk; without nothrow the failure branch below could
        // never run.
        chunks_[0].reset(new (std::nothrow) std::byte[kChunkSize]());
        if (!chunks_[0]) {
            report(Message::CannotAlloc);
            return false;
        }
    }
    resetHeap();
    return true;
}

// Rewinds to the start of chunk 1 without freeing later chunks; allocate reuses them as it moves
// forward, and their old bytes stay until overwritten.
void AtomHeap::resetHeap() {
    chunksInUse_ = 1;
    bump_ = 0;
    chains_ = {};
    clearNames();
    wellKnown_ = {};
    // Well-known atoms are interned first after a rewind, so they keep the same low handles in
    // chunk 1 each time the heap is reset.
    wellKnown_.global = intern("\"\"");
    wellKnown_.world = intern("\"World\"");
    wellKnown_.underWorld = intern("\"_World\"");
    wellKnown_.name = intern("\"name\"");
    wellKnown_.shadingGroup = intern("\"shadinggroup\"");
    // The batch variant needs a few extra names, which makes its well-known handles differ from
    // the modeller's after the first five.
    if (variant_ == AtomHeapVariant::Batch) {
        wellKnown_.linkcc = intern("linkcc");
        wellKnown_.linkcr = intern("linkcr");
        wellKnown_.linkcrgroup = intern("linkcrgroup");
        wellKnown_.periodic = intern("\"periodic\"");
        wellKnown_.clamp = intern("\"clamp\"");
        wellKnown_.black = intern("\"black\"");
    }
}

// Fails when the source has more slots than this heap, since its handles could name chunks that do
// not exist here.
bool AtomHeap::copyContents(const AtomHeap& other) {
    if (other.chunks_.size() > chunks_.size()) return false;
    for (std::size_t i = 0; i < other.chunks_.size(); ++i) {
        if (!other.chunks_[i]) continue;
        if (!chunks_[i]) {
            // No zero-fill here because the memcpy just below overwrites the whole chunk.
            chunks_[i].reset(new (std::nothrow) std::byte[kChunkSize]);
            if (!chunks_[i]) return false;
        }
        std::memcpy(chunks_[i].get(), other.chunks_[i].get(), kChunkSize);
    }
    // The bookkeeping is copied only after every chunk copy succeeded, so a false return leaves it
    // as before.
    chunksInUse_ = other.chunksInUse_;
    bump_ = other.bump_;
    chains_ = other.chains_;
    buckets_ = other.buckets_;
    atomCount_ = other.atomCount_;
    wellKnown_ = other.wellKnown_;
    return true;
}

// Unlike resetHeap, this releases every chunk and interns nothing; the next allocate creates chunk
// 1 again on demand.
void AtomHeap::freeHeap() {
    for (auto& chunk : chunks_) chunk.reset();
    chunksInUse_ = 1;
    bump_ = 0;
    chains_ = {};
    clearNames();
    wellKnown_ = {};
}

void AtomHeap::clearNames() {
    // bucketOf masks with size - 1, so the bucket count must stay a power of two; 256 here and
    // doubling in intern keep it so.
    buckets_.assign(256, 0);
    atomCount_ = 0;
}

std::size_t AtomHeap::bucketOf(std::string_view name) const {
    // 64-bit FNV-1a over the name's bytes, using the standard offset basis and prime.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The high bits are folded down before masking, so the bucket index depends on more than the
    // low bits of the product.
    return static_cast<std::size_t>(h ^ (h >> 29)) & (buckets_.size() - 1);
}

std::uint32_t AtomHeap::allocate(std::size_t size) {
    // Returning 0 signals failure everywhere, and 0 is also the null handle, so callers need no
    // separate error value.
    if (size == 0) return 0;
    if (size > kChunkSize) {
        report(Message::MaxReached);
        return 0;
    }
    auto ensureChunk = [this](std::size_t index) {
        if (!chunks_[index]) chunks_[index].reset(new (std::nothrow) std::byte[kChunkSize]());
        if (chunks_[index]) return true;
        report(Message::CannotExpand);
        return false;
    };
    // The current chunk can only be missing when nothing has created it yet; after that it always
    // exists.
    if (!ensureChunk(chunksInUse_ - 1)) return 0;  // only before initHeap()
    // A block never spans two chunks, because at() checks each span against a single chunk.
    if (bump_ + size > kChunkSize) {
        if (chunksInUse_ == chunks_.size()) {
            report(Message::MaxReached);
            return 0;
        }
        if (!ensureChunk(chunksInUse_)) return 0;
        ++chunksInUse_;  // the rest of the previous chunk is abandoned
        bump_ = 0;
    }
    // chunksInUse_ doubles as the 1-based slot of the current chunk, so it goes straight into the
    // high bits of the handle.
    const auto handle = static_cast<std::uint32_t>((chunksInUse_ << kOffsetBits) | bump_);
    bump_ += size;
    return handle;
}

bool AtomHeap::hasChain(FreeChain chain) const {
    // Only the modeller variant recycles every node kind; the batch variant keeps freed list cells
    // and abandons other freed nodes in the arena.
    return variant_ == AtomHeapVariant::Modeller || chain == FreeChain::VNode;
}

// Pops a recycled node if one exists; a recycled node keeps its old bytes, so callers must write
// every field they use.
std::uint32_t AtomHeap::takeNode(FreeChain chain) {
    std::uint32_t& head = chains_[static_cast<std::size_t>(chain)];
    if (head != 0) {
        const std::uint32_t node = head;
        // The next free node is stored in the node's first word, which giveNode wrote there.
        head = load(node, 0);
        return node;
    }
    return allocate(chainSize(chain));
}

void AtomHeap::giveNode(FreeChain chain, std::uint32_t node) {
    // Null handles and chains this variant does not keep are ignored, so callers may give back any
    // node unconditionally.
    if (node == 0 || !hasChain(chain)) return;
    std::uint32_t& head = chains_[static_cast<std::size_t>(chain)];
    store(node, 0, head);
    head = node;
}

// Walks the chain through first words; load returning 0 on a bad handle keeps this from running
// past the chain.
std::size_t AtomHeap::freeChainLength(FreeChain chain) const {
    std::size_t length = 0;
    for (std::uint32_t node = chains_[static_cast<std::size_t>(chain)]; node != 0;
         node = load(node, 0)) {
        ++length;
    }
    return length;
}

// --- atoms ---------------------------------------------------------------

std::string_view AtomHeap::name(Atom atom) const {
    // Only one byte is checked, so the name is read up to its NUL or the chunk end, whichever
    // comes first.
    const std::byte* p = at(atom, kAtomName, 1);
    if (p == nullptr) return {};
    const auto start = static_cast<std::size_t>(atom & kOffsetMask) + kAtomName;
    const auto* text = reinterpret_cast<const char*>(p);
    // The search stops at the chunk end; a name with no NUL is returned up to the last byte of its
    // chunk.
    const void* end = std::memchr(text, 0, kChunkSize - start);
    const std::size_t length = end != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(end) - text)
                                   : kChunkSize - start;
    return {text, length};
}

Atom AtomHeap::find(std::string_view wanted) const {
    // Names are stored NUL-terminated, so anything after an embedded NUL could never match and is
    // cut off.
    wanted = wanted.substr(0, wanted.find('\0'));
    // Before clearNames has run there is no table to search, so lookups just miss.
    if (buckets_.empty()) return 0;
    for (Atom node = buckets_[bucketOf(wanted)]; node != 0; node = load(node, kAtomNextInBucket)) {
        if (name(node) == wanted) return node;
    }
    return 0;
}

Atom AtomHeap::intern(std::string_view wanted) {
    wanted = wanted.substr(0, wanted.find('\0'));
    // Creates the table on first use, so interning works even when neither resetHeap nor freeHeap
    // has run.
    if (buckets_.empty()) clearNames();
    if (Atom existing = find(wanted); existing != 0) return existing;
    // The node holds the fixed header, the name bytes and the overhead's NUL and spare byte.
    const std::size_t size = wanted.size() + kAtomNodeOverhead;
    const Atom atom = allocate(size);
    if (atom == 0) return 0;
    std::byte* p = at(atom, 0, size);
    // Zeroing clears both link words, the property head and the terminator, so a new atom has no
    // properties and an empty chain link.
    std::memset(p, 0, size);
    if (!wanted.empty()) std::memcpy(p + kAtomName, wanted.data(), wanted.size());
    // Grows once the count passes three quarters of the buckets: with 256 buckets the 193rd atom
    // doubles the table to 512.
    if (++atomCount_ > buckets_.size() * 3 / 4) {
        // Grow the table: the chains are rebuilt in the atoms' link words.
        std::vector<Atom> old(buckets_.size() * 2, 0);
        // After the swap, buckets_ is the new empty table and old holds the chains to be moved.
        old.swap(buckets_);
        for (Atom head : old) {
            for (Atom node = head; node != 0;) {
                Atom next = load(node, kAtomNextInBucket);
                std::size_t b = bucketOf(name(node));
                store(node, kAtomNextInBucket, buckets_[b]);
                buckets_[b] = node;
                node = next;
            }
        }
    }
    // The new atom is linked after any growth, so it hashes into the final table size.
    std::size_t b = bucketOf(wanted);
    store(atom, kAtomNextInBucket, buckets_[b]);
    buckets_[b] = atom;
    return atom;
}

// --- properties ----------------------------------------------------------

std::uint32_t AtomHeap::findNode(Atom atom, PropertyKey key) const {
    // Walks the key-sorted list from the atom's head; the first equal key wins.
    for (std::uint32_t node = load(atom, kAtomProperties); node != 0;
         node = load(node, kNodeNext)) {
        if (static_cast<PropertyKey>(load(node, kNodeKey)) == key) return node;
    }
    return 0;
}

// The node for key, linked in at its sorted place if new (value left for the
// caller to fill).
std::uint32_t AtomHeap::linkNode(Atom atom, PropertyKey key, bool& created) {
    // Keeps the list ascending by key. With keys 3 and 7 and key 5 wanted, the walk stops at 7,
    // the new node points to 7 and node 3 points to it.
    created = false;
    std::uint32_t previous = 0;
    std::uint32_t node = load(atom, kAtomProperties);
    for (; node != 0; previous = node, node = load(node, kNodeNext)) {
        const auto nodeKey = static_cast<PropertyKey>(load(node, kNodeKey));
        if (nodeKey == key) return node;
        if (nodeKey > key) break;
    }
    const std::uint32_t fresh = takeNode(propertyChain(key));
    // Allocation failure returns 0 with the list unchanged.
    if (fresh == 0) return 0;
    store(fresh, kNodeNext, node);
    store(fresh, kNodeKey, static_cast<std::uint32_t>(key));
    if (previous == 0) {
        store(atom, kAtomProperties, fresh);
    } else {
        store(previous, kNodeNext, fresh);
    }
    created = true;
    return fresh;
}

// Works for any non-matrix key; on a list key the stored word replaces the list head directly,
// without touching the old cells.
bool AtomHeap::assocset(Atom atom, PropertyKey key, std::uint32_t value) {
    if (!isAtom(atom)) {
        reportNullAtom("assocset", static_cast<std::uint32_t>(key));
        return false;
    }
    // Matrix keys are refused because their 64-byte value would not fit a one-word store;
    // assocsetMatrix handles them.
    if (hasType(key, ValueType::Matrix)) return false;
    bool created = false;
    const std::uint32_t node = linkNode(atom, key, created);
    if (node == 0) return false;
    store(node, kNodeValue, value);
    return true;
}

// Creates the property from the matrix chain when absent, or overwrites the existing 16 floats in
// place.
bool AtomHeap::assocsetMatrix(Atom atom, PropertyKey key, const float* m16) {
    if (!isAtom(atom)) {
        reportNullAtom("assocset", static_cast<std::uint32_t>(key));
        return false;
    }
    if (!hasType(key, ValueType::Matrix) || m16 == nullptr) return false;
    bool created = false;
    const std::uint32_t node = linkNode(atom, key, created);
    // A failed linkNode gives node 0, which at() turns into nullptr, so that failure is caught
    // here too.
    std::byte* p = at(node, kNodeValue, kMatrixBytes);
    if (p == nullptr) return false;
    std::memcpy(p, m16, kMatrixBytes);
    return true;
}

// An unset key and a stored 0 both read as 0; hasProperty tells them apart.
std::uint32_t AtomHeap::assocget(Atom atom, PropertyKey key) {
    if (!isAtom(atom)) {
        reportNullAtom("assocget", static_cast<std::uint32_t>(key));
        return 0;
    }
    if (hasType(key, ValueType::Matrix)) return 0;
    const std::uint32_t node = findNode(atom, key);
    return node != 0 ? load(node, kNodeValue) : 0;
}

// The identity is written before any check, so every failure path still leaves a defined matrix in
// out16.
bool AtomHeap::assocgetMatrix(Atom atom, PropertyKey key, float* out16) {
    if (out16 == nullptr) return false;
    std::memcpy(out16, kIdentity.data(), kMatrixBytes);
    if (!isAtom(atom)) {
        reportNullAtom("assocget", static_cast<std::uint32_t>(key));
        return false;
    }
    const std::byte* p = nullptr;
    // A non-matrix key leaves p null and so is reported the same way as an unset matrix.
    if (hasType(key, ValueType::Matrix)) p = at(findNode(atom, key), kNodeValue, kMatrixBytes);
    if (p == nullptr) {
        reportUnsetMatrix(key, atom);
        return false;
    }
    std::memcpy(out16, p, kMatrixBytes);
    return true;
}

bool AtomHeap::hasProperty(Atom atom, PropertyKey key) const {
    return isAtom(atom) && findNode(atom, key) != 0;
}

// Keys come out in ascending order, since property lists are kept sorted.
std::vector<PropertyKey> AtomHeap::propertyKeys(Atom atom) const {
    std::vector<PropertyKey> keys;
    if (!isAtom(atom)) return keys;
    for (std::uint32_t node = load(atom, kAtomProperties); node != 0;
         node = load(node, kNodeNext)) {
        keys.push_back(static_cast<PropertyKey>(load(node, kNodeKey)));
    }
    return keys;
}

// --- lists ---------------------------------------------------------------

// Links an initialised cell into the list under key, creating the property if
// absent. position: 0 = head, n = after the n-th cell or at the end.
bool AtomHeap::insertCell(Atom atom, PropertyKey key, ListCell cell, std::size_t position) {
    // If the property cannot be created, the cell is handed back to its chain rather than left
    // unreachable.
    bool created = false;
    const std::uint32_t node = linkNode(atom, key, created);
    if (node == 0) {
        giveNode(cellChain(key), cell);
        return false;
    }
    // A node just created may be recycled and hold an old value, so its list is taken as empty
    // instead of reading it.
    const std::uint32_t head = created ? 0 : load(node, kNodeValue);
    if (position == 0 || head == 0) {
        store(cell, kCellNext, head);
        store(node, kNodeValue, cell);
        return true;
    }
    std::uint32_t after = head;
    // Stops early at the last cell, so any large position (such as SIZE_MAX) appends. For A, B, C
    // and position 2 the cell goes after B.
    for (std::size_t i = 1; i < position; ++i) {
        const std::uint32_t next = load(after, kCellNext);
        if (next == 0) break;
        after = next;
    }
    store(cell, kCellNext, load(after, kCellNext));
    store(after, kCellNext, cell);
    return true;
}

bool AtomHeap::assocappend(Atom atom, PropertyKey key, std::uint32_t item) {
    // SIZE_MAX walks insertCell to the last cell, so the item lands at the tail.
    return associnsert(atom, key, item, SIZE_MAX);
}

bool AtomHeap::associnsert(Atom atom, PropertyKey key, std::uint32_t item, std::size_t position) {
    if (!isAtom(atom)) {
        reportNullAtom("assocset", static_cast<std::uint32_t>(key));
        return false;
    }
    // Only one-word list keys are accepted; matrix lists go through assocappendMatrix.
    if (!isItemListKey(key)) return false;
    const ListCell cell = takeNode(FreeChain::VNode);
    if (cell == 0) return false;
    store(cell, kCellItem, item);
    return insertCell(atom, key, cell, position);
}

bool AtomHeap::assocappendMatrix(Atom atom, PropertyKey key, const float* m16) {
    if (!isAtom(atom)) {
        reportNullAtom("assocset", static_cast<std::uint32_t>(key));
        return false;
    }
    if (!hasType(key, ValueType::MatrixList) || m16 == nullptr) return false;
    const ListCell cell = takeNode(FreeChain::VMNode);
    // A failed takeNode gives 0, and at() turns that into nullptr, so allocation failure returns
    // false here.
    std::byte* p = at(cell, kCellItem, kMatrixBytes);
    if (p == nullptr) return false;
    std::memcpy(p, m16, kMatrixBytes);
    return insertCell(atom, key, cell, SIZE_MAX);
}

// Position counts from 0: position 0 drops the head and position n drops the cell after the n-th.
// With A, B, C and position 1, B is removed.
bool AtomHeap::assocremove(Atom atom, PropertyKey key, std::size_t position) {
    if (!isAtom(atom)) {
        reportNullAtom("assocset", static_cast<std::uint32_t>(key));
        return false;
    }
    if (!isListType(typeOf(key))) return false;
    const std::uint32_t node = findNode(atom, key);
    const std::uint32_t head = node != 0 ? load(node, kNodeValue) : 0;
    // An absent property and an empty list both mean there is nothing to remove.
    if (head == 0) return false;
    if (position == 0) {
        store(node, kNodeValue, load(head, kCellNext));
        giveNode(cellChain(key), head);
        return true;
    }
    std::uint32_t before = head;  // the position-th cell
    for (std::size_t i = 1; i < position && before != 0; ++i) before = load(before, kCellNext);
    const std::uint32_t victim = before != 0 ? load(before, kCellNext) : 0;
    // A position at or past the end removes nothing and reports false.
    if (victim == 0) return false;
    store(before, kCellNext, load(victim, kCellNext));
    giveNode(cellChain(key), victim);
    return true;
}

// Returns the list head for iteration; nextCell on the last cell yields 0, so a loop ends there.
ListCell AtomHeap::firstCell(Atom atom, PropertyKey key) const {
    if (!isAtom(atom) || !isListType(typeOf(key))) return 0;
    const std::uint32_t node = findNode(atom, key);
    return node != 0 ? load(node, kNodeValue) : 0;
}

ListCell AtomHeap::nextCell(ListCell cell) const {
    return load(cell, kCellNext);
}

std::uint32_t AtomHeap::cellItem(ListCell cell) const {
    return load(cell, kCellItem);
}

bool AtomHeap::cellMatrix(ListCell cell, float* out16) const {
    const std::byte* p = at(cell, kCellItem, kMatrixBytes);
    if (p == nullptr || out16 == nullptr) return false;
    std::memcpy(out16, p, kMatrixBytes);
    return true;
}

// Every cell goes back to the chain for its key's cell size; the batch variant keeps only one-word
// cells.
void AtomHeap::releaseCells(PropertyKey key, std::uint32_t head) {
    if (!isListType(typeOf(key))) return;
    const FreeChain chain = cellChain(key);
    while (head != 0) {
        const std::uint32_t next = load(head, kCellNext);
        giveNode(chain, head);
        head = next;
    }
}

// Frees the cells but keeps the property node, leaving an empty list under the key.
void AtomHeap::releaseValue(Atom atom, PropertyKey key) {
    if (!isAtom(atom) || !isListType(typeOf(key))) return;
    const std::uint32_t node = findNode(atom, key);
    if (node == 0) return;
    releaseCells(key, load(node, kNodeValue));
    store(node, kNodeValue, 0);
}

// --- flags ---------------------------------------------------------------

void AtomHeap::assocbit(Atom atom, std::uint32_t mask, std::uint32_t bits, bool set) {
    if (!isAtom(atom)) {
        reportNullAtom("assocbit", mask);
        return;
    }
    // Only flag bits may change; other bits would move the key to another type or property number.
    bits &= kFlagBits;  // other bits would change a node's kind or number
    // Keys are edited in this copy first and written back after sorting, so the list stays ordered
    // even when a changed key moves.
    std::vector<std::pair<PropertyKey, std::uint32_t>> nodes;  // key, node
    for (std::uint32_t node = load(atom, kAtomProperties); node != 0;
         node = load(node, kNodeNext)) {
        nodes.emplace_back(static_cast<PropertyKey>(load(node, kNodeKey)), node);
    }
    for (auto& [key, node] : nodes) {
        const auto k = static_cast<std::uint32_t>(key);
        // A nonzero mask chooses keys sharing any of its bits; a zero mask chooses every key
        // without the skeleton flag.
        const bool chosen = mask != 0 ? (k & mask) != 0 : (k & kSkeletonFlag) == 0;
        if (!chosen) continue;
        const auto changed = static_cast<PropertyKey>(set ? k | bits : k & ~bits);
        // A change that would duplicate another key on the same atom is skipped, so keys stay
        // unique.
        const bool taken = std::any_of(nodes.begin(), nodes.end(),
                                       [changed](const auto& n) { return n.first == changed; });
        if (!taken) key = changed;
    }
    // Stable, so equal keys, which the duplicate check should prevent, would keep their list
    // order.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint32_t next = 0;
    // Relinks from the back, so each node is stored pointing at the one after it and next ends as
    // the new head.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        store(it->second, kNodeKey, static_cast<std::uint32_t>(it->first));
        store(it->second, kNodeNext, next);
        next = it->second;
    }
    store(atom, kAtomProperties, next);
}

// Unlinks and frees every scrap-flagged property chosen by the same mask rule as assocbit,
// including any list cells it owns.
void AtomHeap::dropScrap(Atom atom, std::uint32_t mask) {
    if (!isAtom(atom)) return;
    std::uint32_t previous = 0;
    std::uint32_t node = load(atom, kAtomProperties);
    while (node != 0) {
        const std::uint32_t next = load(node, kNodeNext);
        const std::uint32_t k = load(node, kNodeKey);
        const bool chosen = mask != 0 ? (k & mask) != 0 : (k & kSkeletonFlag) == 0;
        // A kept node becomes previous, so a later removal links around the removed node only.
        if ((k & kScrapFlag) == 0 || !chosen) {
            previous = node;
            node = next;
            continue;
        }
        if (previous == 0) {
            store(atom, kAtomProperties, next);
        } else {
            store(previous, kNodeNext, next);
        }
        const auto key = static_cast<PropertyKey>(k);
        releaseCells(key, load(node, kNodeValue));
        // The node goes to the chain for its own size; the batch variant keeps neither property
        // chain.
        giveNode(propertyChain(key), node);
        node = next;
    }
}

// --- usage report --------------------------------------------------------

void AtomHeap::reportUsage(std::string& out) const {
    // Prints bytes used against capacity, then the length of each free chain.
    const std::size_t used = bytesUsed();
    const std::size_t capacity = capacityBytes();
    char line[160];
    std::snprintf(line, sizeof line, "Atom heap usage: %lu/%lu (%f percent)\n",
                  static_cast<unsigned long>(used), static_cast<unsigned long>(capacity),
                  static_cast<double>(used) * 100.0 / static_cast<double>(capacity));
    out += line;
    std::snprintf(line, sizeof line, "Free chain: KNODE %d KMNODE %d VNODE %d VMNODE %d\n",
                  static_cast<int>(freeChainLength(FreeChain::KNode)),
                  static_cast<int>(freeChainLength(FreeChain::KMNode)),
                  static_cast<int>(freeChainLength(FreeChain::VNode)),
                  static_cast<int>(freeChainLength(FreeChain::VMNode)));
    out += line;

    auto atomLine = [&](std::uint32_t item) {
        out += kIndent2;
        out += item == 0 ? std::string_view("NULL") : name(item);
        out += '\n';
    };
    auto floatLine = [&](std::uint32_t bits) {
        out += kIndent2;
        appendFloat(out, toFloat(bits));
        out += '\n';
    };
    auto hexLine = [&](std::uint32_t value) {
        out += kIndent2;
        out += hex8(value);
        out += '\n';
    };
    auto matrixLines = [&](const std::byte* p) {
        float m[16];
        std::memcpy(m, p, kMatrixBytes);
        for (int row = 0; row < 4; ++row) {
            out += kIndent2;
            for (int col = 0; col < 4; ++col) {
                appendFloat(out, m[row * 4 + col]);
                out += ' ';
            }
            out += '\n';
        }
    };

    // Every atom in ascending name order (byte-wise, as strcmp orders them).
    std::vector<Atom> atoms;
    atoms.reserve(atomCount_);
    for (Atom head : buckets_) {
        for (Atom node = head; node != 0; node = load(node, kAtomNextInBucket)) atoms.push_back(node);
    }
    std::sort(atoms.begin(), atoms.end(), [this](Atom a, Atom b) { return name(a) < name(b); });
    for (Atom atom : atoms) {
        out += name(atom);
        out += '\n';
        for (std::uint32_t node = load(atom, kAtomProperties); node != 0;
             node = load(node, kNodeNext)) {
            const std::uint32_t key = load(node, kNodeKey);
            // Bits 0 to 7 hold the property number; numbers with no entry in the table print as
            // the full key in hex.
            const std::uint32_t number = key & 0xFF;
            out += kIndent1;
            out += number < kPropertyNames.size() ? std::string(kPropertyNames[number]) : hex8(key);
            if ((key & kSkeletonFlag) != 0) out += " | AA_UI4SKELETON";
            if ((key & kScrapFlag) != 0) out += " | AA_UI4SCRAP";
            out += '\n';

            const std::uint32_t value = load(node, kNodeValue);
            // Numbers 41 and 42 are the light from and to lists, whose items are printed as floats
            // rather than hex.
            const bool floatItems = number == 41 || number == 42;
            switch (typeOf(static_cast<PropertyKey>(key))) {
                case static_cast<std::uint32_t>(ValueType::AtomList):
                    for (ListCell c = value; c != 0; c = nextCell(c)) atomLine(cellItem(c));
                    break;
                case static_cast<std::uint32_t>(ValueType::AtomRef):
                    atomLine(value);
                    break;
                case static_cast<std::uint32_t>(ValueType::Matrix):
                    if (const std::byte* p = at(node, kNodeValue, kMatrixBytes)) matrixLines(p);
                    break;
                case static_cast<std::uint32_t>(ValueType::ValueList):
                    for (ListCell c = value; c != 0; c = nextCell(c)) {
                        if (floatItems) {
                            floatLine(cellItem(c));
                        } else {
                            hexLine(cellItem(c));
                        }
                    }
                    break;
                case static_cast<std::uint32_t>(ValueType::MatrixList):
                    for (ListCell c = value; c != 0; c = nextCell(c)) {
                        // Each matrix prints as four rows, followed by a blank line between
                        // matrices of the list.
                        if (const std::byte* p = at(c, kCellItem, kMatrixBytes)) matrixLines(p);
                        out += '\n';
                    }
                    break;
                case static_cast<std::uint32_t>(ValueType::Scalar):
                    // Numbers 30 to 37 are the eight shape texture s and t scalars, printed as
                    // floats.
                    if (number >= 30 && number <= 37) {
                        floatLine(value);
                    } else {
                        hexLine(value);
                    }
                    break;
                default:  // a type the modeller never stores
                    hexLine(value);
                    break;
            }
        }
    }
}

// --- messages ------------------------------------------------------------

void AtomHeap::report(Message message) {
    // With no reporter set, every message is dropped.
    if (!reporter_) return;
    // The modeller variant's messages end in a newline, and its allocation-failure text differs
    // from the batch one.
    const bool modeller = variant_ == AtomHeapVariant::Modeller;
    switch (message) {
        case Message::MaxReached:
            reporter_("Error!", modeller ? "Atom heap max reached\n" : "Atom heap max reached");
            break;
        case Message::CannotExpand:
            reporter_("Error!", modeller ? "Cannot expand atom heap\n" : "Cannot expand atom heap");
            break;
        case Message::CannotAlloc:
            reporter_("Error!", modeller ? "Cannot alloc atom heap\n" : "Cannot alloc atom memory");
            break;
    }
}

// Produces text such as "Tried to assocget 00001234 for NULL" with the key in eight hex digits.
void AtomHeap::reportNullAtom(std::string_view operation, std::uint32_t key) {
    if (!reporter_) return;
    std::string text = "Tried to ";
    text += operation;
    text += ' ';
    text += hex8(key);
    text += " for NULL";
    reporter_("Error", text);
}

// Names the atom as well as the key, since the atom exists and only the matrix is missing.
void AtomHeap::reportUnsetMatrix(PropertyKey key, Atom atom) {
    if (!reporter_) return;
    std::string text = "tried to get unset matrix ";
    text += hex8(static_cast<std::uint32_t>(key));
    text += " for ";
    text += name(atom);
    reporter_("Error", text);
}

}  // namespace vorn
