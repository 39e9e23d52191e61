// Handing freed memory back to the system after a large piece of work.
#pragma once

namespace vellumkit::support {

// Returns the allocator's free pages to the system (glibc keeps them for
// reuse otherwise: after a crawl's wrap-up, hundreds of MiB held by an idle
// process). Cheap when there is little to give back.
void release_free_memory();

// Process-wide allocator settings, called once at start. Pages of many
// megabytes pass through the crawl one after another: with the allocator's
// default, the first one freed raises its threshold for mapping blocks of
// their own, and the next ones land in the per-thread heaps, whose freed space
// is rarely given back; a fixed threshold gives every large block back when
// freed. The heaps are capped at 16, one per crawl worker at the usual
// settings: with 4, the workers queued on each other's heap locks (about 7 %
// more CPU per page for a 16-worker crawl) to save 3 MiB.
void tune_allocator();

}  // namespace vellumkit::support
