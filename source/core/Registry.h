#pragma once
// Pair registry: being written (placeholder so the tree configures).
