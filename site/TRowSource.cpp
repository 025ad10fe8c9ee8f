#include "site/TRowSource.h"

namespace qel {

TRowSource::~TRowSource() = default;

}  // namespace qel
