// The streaming objects: one TL_OBJECT row of the item table each. The rows
// expand twice here, first into the objects' tags (core type and class name),
// then into their description symbols, checksum exports and the constructor,
// method, clone and free exports of the object frame (objects.hpp). Hooks that
// an object needs are specialised between the two passes.
#include "classic_fields.hpp"
#include "indicators/incremental/macd.hpp"
#include "indicators/incremental/volume_ta.hpp"
#include "indicators/smoothing.hpp"
#include "interface.hpp"
#include "objects.hpp"

namespace tessaline_python {

using tessaline::indicators::incremental::macd::MACD, tessaline::indicators::incremental::volume_ta::AD,
    tessaline::indicators::smoothing::EMA, tessaline::indicators::smoothing::SMA,
    tessaline::indicators::smoothing::WMA;

#define TL_OBJECT(...) TL_OBJECT_TAG(__VA_ARGS__)
#include "item_table.hpp"

#define TL_OBJECT(...) TL_OBJECT_EXPORTS(__VA_ARGS__)
#include "item_table.hpp"

}  // namespace tessaline_python
