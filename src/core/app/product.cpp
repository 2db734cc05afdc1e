/*
 * Turns the RAVO_VERSION build macro into a linked constant.
 */
#include "app/product.h"

namespace ravo::product {
const char* const kVersion = RAVO_VERSION;
}  // namespace ravo::product
