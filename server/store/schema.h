// The schema script: the 13 tables and their indexes, created only when missing.
#pragma once

namespace cv {

extern const char* const SCHEMA_SQL;

}  // namespace cv
