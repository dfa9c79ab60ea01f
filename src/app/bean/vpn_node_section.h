// One country or area of the node list, with its preferred node.
#pragma once

#include "model/vpn_node.h"

#include <QString>
#include <vector>

struct VpnNodeSection
{
    VpnNode header; // the preferred node, shown on the section's row
    QString name;   // display name of the country or area
    bool expand = false;
    qint64 bestPing = VpnNode::kUnknownPing;
    std::vector<VpnNode> nodes;
};
