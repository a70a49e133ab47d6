// The introduction context subsystem in one include: the report outline, the
// planning-document selection, the writer projections, the removal of
// impossible date ranges and the introduction guidance. Each part documents
// its own contract and thread-safety (all are pure functions).
#pragma once

#include "introduction/date_ranges.h"
#include "introduction/introduction_guidance.h"
#include "introduction/planning_documents.h"
#include "introduction/report_outline.h"
#include "introduction/writing_context.h"
