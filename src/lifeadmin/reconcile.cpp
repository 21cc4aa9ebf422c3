#include "lifeadmin/reconcile.h"

namespace vantoli {

// FIXME: #10 bill payment matching and moved-document relocation land with
// life admin; until then there is nothing to reconcile and no bill is settled.
Result<void> reconcile_deadlines(Database&) { return {}; }

}  // namespace vantoli
