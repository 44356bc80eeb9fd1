#pragma once

namespace vorn {

class PolygonStore;

// The "#tree-1" generator: a branching tree of four-sided trunk segments,
// six levels deep (127 segments), grown into the polygon store with welded
// vertices and texture coordinates. False when the store is full.
bool growTreeMesh(PolygonStore& store);

}  // namespace vorn
