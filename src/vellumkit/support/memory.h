// Handing freed memory back to the system after a large piece of work.
#pragma once

namespace vellumkit::support {

// Returns the allocator's free pages to the system (glibc keeps them for
// reuse otherwise: after a crawl's wrap-up, hundreds of MiB held by an idle
// process). Cheap when there is little to give back.
void release_free_memory();

// Process-wide allocator settings, called once at start: free memory is kept
// for reuse during work (returning it page by page after every large free
// costs a TLB shootdown on every core, with 16 crawl workers) and given back
// by release_free_memory when the work ends.
void tune_allocator();

}  // namespace vellumkit::support
