// Writing a road data set: the one-line JSON object that the server loads,
// encoded by the server's own JSON writer.
#pragma once

#include "network.h"

#include <ostream>
#include <string>
#include <vector>

namespace cv::importer {

// The texts that travel with the roads.
struct DatasetTexts {
  std::string source;
  std::string license;
  std::string attribution;
};

// The texts for OpenStreetMap data: the ODbL and its attribution line.
DatasetTexts osm_texts(std::string source);

// Writes the data set: "source", "license", "attribution", "bounds" (the
// smallest and largest node latitude and longitude), "nodes", "edges" as
// [a, b, street name, road class, metres] and "street_names" (the distinct
// non-empty names the edges carry, in code-point order). The network must
// hold at least one edge.
void write_dataset(std::ostream& out, const Network& net, const std::vector<std::string>& names,
                   const DatasetTexts& texts);

// Writes the data set to a new file beside path and renames it to path once
// it is whole, so that path never holds part of a data set. Throws
// std::runtime_error with a message when the file cannot be written.
void write_dataset_file(const std::string& path, const Network& net, const std::vector<std::string>& names,
                        const DatasetTexts& texts);

}  // namespace cv::importer
