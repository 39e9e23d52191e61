// Handing freed memory back to the system after a large piece of work.
#pragma once

namespace vellumkit::support {

// Returns the allocator's free pages to the system (glibc keeps them for
// reuse otherwise: after a crawl's wrap-up, hundreds of MiB held by an idle
// process). Cheap when there is little to give back.
void release_free_memory();

}  // namespace vellumkit::support
