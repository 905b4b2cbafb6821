// Stand-ins for the functions of gateway_bridge whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here. Every module of the gateway is
// built now.
