#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// References into the heap are 32-bit handles, never pointers, so that node
// sizes and capacities are the same on every platform. A handle encodes
// ((chunk index + 1) << 15) | offset in chunk; 0 is the null reference.
using Atom = std::uint32_t;
using ListCell = std::uint32_t;
using PropertyKey = std::int32_t;  // sorted as signed

// Key layout: bits 0-7 property number, bits 8-15 flags, bits 16-31 value type.
enum class ValueType : std::uint32_t {
    Scalar = 0,      // 32-bit integer, handle or float bits, stored in the node
    AtomList = 1,    // list of atoms (null items allowed)
    AtomRef = 2,     // one atom
    Matrix = 3,      // 16 floats stored in the property node itself
    ValueList = 4,   // list of 32-bit values
    MatrixList = 5,  // list of 16-float matrices
};

enum class AtomHeapVariant : std::uint8_t { Batch, Modeller };

// The four free chains, by the names the usage report prints.
enum class FreeChain : std::uint8_t { KNode, KMNode, VNode, VMNode };

// Errors go to the owner as (caption, text). The batch program logs the text as
// one line (its texts carry no line end); the modeller shows a message box
// (texts end with "\n" where its boxes had one).
using AtomHeapReporter = std::function<void(std::string_view caption, std::string_view text)>;

// Atoms every reset interns, in this order. The last six exist in the batch
// variant only (0 in the modeller).
struct WellKnownAtoms {
    Atom global = 0;        // the quoted empty string: the scene-global atom
    Atom world = 0;         // "World" with its quotes
    Atom underWorld = 0;    // "_World"
    Atom name = 0;          // "name"
    Atom shadingGroup = 0;  // "shadinggroup"
    Atom linkcc = 0;        // bare word linkcc
    Atom linkcr = 0;        // bare word linkcr
    Atom linkcrgroup = 0;   // bare word linkcrgroup
    Atom periodic = 0;      // "periodic"
    Atom clamp = 0;         // "clamp"
    Atom black = 0;         // "black"
};

// Interned names with sorted property lists, all held in an arena of
// fixed-size chunks so a whole scene is dropped by one reset.
//
// Both variants run the same code. Every operation works in both; they differ
// in the well-known atoms, in the message texts, and in the free chains: the
// batch variant keeps only the VNODE chain, so a property node or matrix cell
// it frees (dropScrap, releaseValue, assocremove on a matrix list) stays in the
// arena until the next reset.
//
// Handles stay readable after a reset (chunks are kept) but refer to whatever
// was allocated there since; no caller may keep one across a reset. Every
// handle is bounds-checked, so a stale or made-up handle reads garbage at
// worst and never touches memory outside the arena.
class AtomHeap {
public:
    static constexpr std::size_t kChunkSize = 32764;
    // Largest table the 17 chunk bits of a handle can address.
    static constexpr std::size_t kMaxChunks = (std::size_t{1} << 17) - 1;
    static constexpr std::size_t kBatchChunks = 20;
    static constexpr std::size_t kModellerChunks = 64;

    static constexpr std::size_t kAtomNodeOverhead = 14;  // + name length
    static constexpr std::size_t kPropertyNodeSize = 12;
    static constexpr std::size_t kMatrixPropertyNodeSize = 72;
    static constexpr std::size_t kCellSize = 8;
    static constexpr std::size_t kMatrixCellSize = 68;

    static constexpr std::uint32_t kFlagBits = 0xFF00;
    static constexpr std::uint32_t kSkeletonFlag = 0x200;
    static constexpr std::uint32_t kScrapFlag = 0x400;

    static constexpr std::uint32_t typeOf(PropertyKey key) {
        return static_cast<std::uint32_t>(key) >> 16;
    }
    static constexpr bool hasType(PropertyKey key, ValueType type) {
        return typeOf(key) == static_cast<std::uint32_t>(type);
    }
    static float toFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }
    static std::uint32_t fromFloat(float value) { return std::bit_cast<std::uint32_t>(value); }

    // chunkCapacity is the size of the chunk table (kBatchChunks, kModellerChunks
    // or the profile's ATOMHEAP_CHUNKS), clamped to 1..kMaxChunks. Nothing is
    // allocated until initHeap().
    AtomHeap(AtomHeapVariant variant, std::size_t chunkCapacity, AtomHeapReporter reporter);
    ~AtomHeap();
    AtomHeap(const AtomHeap&) = delete;
    AtomHeap& operator=(const AtomHeap&) = delete;
    AtomHeap(AtomHeap&&) noexcept;
    AtomHeap& operator=(AtomHeap&&) noexcept;

    // Allocates the first chunk (reporting "Cannot alloc atom memory" in the
    // batch variant, "Cannot alloc atom heap\n" in the modeller) and resets.
    bool initHeap();
    // Empties the heap and interns the well-known atoms again. Chunks already
    // allocated stay and are reused.
    void resetHeap();
    // Returns every chunk to the system. The heap is empty afterwards; call
    // initHeap() before using it again.
    void freeHeap();
    // Makes this heap hold the same atoms and properties, at the same
    // handles, as `other` (the reporter stays). False when a chunk cannot be
    // had or `other` uses more chunks than this heap may.
    bool copyContents(const AtomHeap& other);

    // Bump-allocates size bytes; 0 when the arena is full ("Atom heap max
    // reached"), a chunk cannot be allocated ("Cannot expand atom heap"), or
    // size is 0 or larger than a chunk (the latter reported as full).
    std::uint32_t allocate(std::size_t size);
    // The size bytes at a handle, or nullptr if they do not lie inside one
    // allocated chunk.
    std::byte* data(std::uint32_t handle, std::size_t size);

    // The atom with this name, created if new; 0 only if the arena is full.
    // Names compare byte-wise like strcmp; a name is cut at an embedded NUL.
    Atom intern(std::string_view name);
    // The atom with this name, or 0 if it was never interned.
    Atom find(std::string_view name) const;
    // The atom's name; empty for 0 or an invalid handle.
    std::string_view name(Atom atom) const;
    const WellKnownAtoms& wellKnown() const { return wellKnown_; }

    // Sets a property of any type but Matrix (the value of a list type is the
    // head cell). Returns false for a null atom (reported), a Matrix key, or a
    // full arena.
    bool assocset(Atom atom, PropertyKey key, std::uint32_t value);
    // Sets a Matrix property by copying 16 floats. False for a non-Matrix key.
    bool assocsetMatrix(Atom atom, PropertyKey key, const float* m16);
    bool assocsetFloat(Atom atom, PropertyKey key, float value) {
        return assocset(atom, key, fromFloat(value));
    }
    // The stored value, 0 if absent (indistinguishable from a stored 0) or if
    // the key is a Matrix key. A null atom is reported.
    std::uint32_t assocget(Atom atom, PropertyKey key);
    float assocgetFloat(Atom atom, PropertyKey key) { return toFloat(assocget(atom, key)); }
    // Copies the matrix to out16. If absent (or the key is not a Matrix key),
    // reports "tried to get unset matrix ..." (a null atom: "Tried to assocget
    // ..."), writes the identity and returns false.
    bool assocgetMatrix(Atom atom, PropertyKey key, float* out16);
    // Whether the atom has a property under exactly this key.
    bool hasProperty(Atom atom, PropertyKey key) const;
    // The atom's keys in list order (ascending, signed).
    std::vector<PropertyKey> propertyKeys(Atom atom) const;

    // List operations. assocappend and associnsert take AtomList or ValueList
    // keys, the Matrix variants MatrixList keys; assocremove takes any list key.
    // They create the property when absent. A null atom is reported like
    // assocset. All return false when refused or when the arena is full.
    bool assocappend(Atom atom, PropertyKey key, std::uint32_t item);
    bool assocappendMatrix(Atom atom, PropertyKey key, const float* m16);
    // Position 0 inserts at the head; n inserts after the n-th item, or at the
    // end if the list is shorter.
    bool associnsert(Atom atom, PropertyKey key, std::uint32_t item, std::size_t position);
    // Position 0 removes the head; n removes the item after the n-th. A
    // position at or beyond the list length is refused, leaving the list as it
    // was. The cell goes to its free chain; the property stays, possibly with
    // an empty list.
    bool assocremove(Atom atom, PropertyKey key, std::size_t position);

    // List walking: the head cell of a list property, the following cell (0 at
    // the end), a cell's item, a matrix cell's 16 floats.
    ListCell firstCell(Atom atom, PropertyKey key) const;
    ListCell nextCell(ListCell cell) const;
    std::uint32_t cellItem(ListCell cell) const;
    bool cellMatrix(ListCell cell, float* out16) const;

    // Sets (set) or clears the flag bits `bits` (only bits 8-15 are touched) in
    // the keys of the atom's properties: those sharing a bit with mask, or with
    // mask 0 those without the skeleton flag. A change that would give the atom
    // a key it already has is skipped, so keys stay unique; the list is kept
    // sorted. A null atom is reported with the mask.
    void assocbit(Atom atom, std::uint32_t mask, std::uint32_t bits, bool set);
    // Removes every scrap-flagged property that shares a bit with mask, or with
    // mask 0 lacks the skeleton flag, releasing its list cells and node.
    void dropScrap(Atom atom, std::uint32_t mask);
    // Returns the cells of a list property to their chain and stores an empty
    // list. Other types are left alone.
    void releaseValue(Atom atom, PropertyKey key);

    // Appends the usage report: totals, free chains, then every atom in name
    // order with its properties by their modeller names. Lines end in "\n".
    void reportUsage(std::string& out) const;

    AtomHeapVariant variant() const { return variant_; }
    std::size_t chunkCapacity() const { return chunks_.size(); }
    std::size_t capacityBytes() const { return chunks_.size() * kChunkSize; }
    std::size_t chunksInUse() const { return chunksInUse_; }
    std::size_t chunksAllocated() const;
    // (chunks in use - 1) * kChunkSize + bytes used in the current chunk.
    std::size_t bytesUsed() const { return (chunksInUse_ - 1) * kChunkSize + bump_; }
    std::size_t freeChainLength(FreeChain chain) const;

private:
    enum class Message : std::uint8_t { MaxReached, CannotExpand, CannotAlloc };

    const std::byte* at(std::uint32_t handle, std::size_t offset, std::size_t size) const;
    std::byte* at(std::uint32_t handle, std::size_t offset, std::size_t size);
    std::uint32_t load(std::uint32_t handle, std::size_t offset) const;
    void store(std::uint32_t handle, std::size_t offset, std::uint32_t value);
    bool isAtom(Atom atom) const;

    bool hasChain(FreeChain chain) const;
    std::uint32_t takeNode(FreeChain chain);
    void giveNode(FreeChain chain, std::uint32_t node);
    void releaseCells(PropertyKey key, std::uint32_t head);

    std::uint32_t findNode(Atom atom, PropertyKey key) const;
    std::uint32_t linkNode(Atom atom, PropertyKey key, bool& created);
    bool insertCell(Atom atom, PropertyKey key, ListCell cell, std::size_t position);

    void report(Message message);
    void reportNullAtom(std::string_view operation, std::uint32_t key);
    void reportUnsetMatrix(PropertyKey key, Atom atom);

    AtomHeapVariant variant_;
    AtomHeapReporter reporter_;
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    std::size_t chunksInUse_ = 1;
    std::size_t bump_ = 0;
    std::array<std::uint32_t, 4> chains_{};
    // Names are found through a hash table whose chains run through the
    // atoms' first link word, so interning stays constant-time whatever order
    // the names come in; the usage report sorts the names itself.
    std::vector<Atom> buckets_;
    std::size_t atomCount_ = 0;
    WellKnownAtoms wellKnown_;

    void clearNames();
    std::size_t bucketOf(std::string_view name) const;
};

}  // namespace vorn
