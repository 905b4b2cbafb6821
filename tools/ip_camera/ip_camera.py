#!/usr/bin/env python3
"""A simulated ONVIF IP camera for the unit's tests and the `camera` set-up.

Python 3's standard library only, written from the ONVIF and WS-Discovery
schemas and independent of gSOAP, so that a wrong name or namespace in the
unit's requests shows. Run it in a network namespace of its own (it binds
UDP 3702 and TCP 80):

  * joins 239.255.255.250:3702 and answers each WS-Discovery Probe with
    ProbeMatches: its percent-encoded name in the scopes, XAddrs as set;
  * serves the device and media services on port 80 with canned answers
    (the service address carries no port);
  * checks the WS-Security UsernameToken digest of each request and answers
    a NotAuthorized fault when it is wrong or missing;
  * serves each profile's video over RTSP on port 554 (gst-rtsp-server
    through GObject introspection): one mount per profile, the pictures of
    the simulated board's camera (a pattern over the band of the frame
    number, tests/support/camera_band.h) scaled to the profile's size,
    20 a second, H.264 from x264, Basic authentication with the same login;
  * logs each request on standard output, one line, by namespace and
    element ({namespace}Element), the password never, only its length.
"""

import argparse
import base64
import hashlib
import http.server
import io
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

NS_ENV = "http://www.w3.org/2003/05/soap-envelope"
NS_WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
NS_WSDD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
NS_WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
NS_WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
NS_TDS = "http://www.onvif.org/ver10/device/wsdl"
NS_TRT = "http://www.onvif.org/ver10/media/wsdl"
NS_TT = "http://www.onvif.org/ver10/schema"
NS_TDN = "http://www.onvif.org/ver10/network/wsdl"
NS_TER = "http://www.onvif.org/ver10/error"
GROUP = "239.255.255.250"
PORT = 3702

LOG_LOCK = threading.Lock()


def log(text):
    with LOG_LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def parse(data):
    """The element tree and every namespace prefix declared in the text."""
    prefixes = {}
    root = None
    for event, item in ET.iterparse(io.BytesIO(data), events=("start-ns", "start")):
        if event == "start-ns":
            prefixes.setdefault(item[0], item[1])
        elif root is None:
            root = item
    # iterparse has read the whole text by now; the root holds the tree.
    return root, prefixes


def qname(text, prefixes):
    """A QName's text as {namespace}name (the prefix resolved)."""
    out = []
    for word in (text or "").split():
        prefix, _, local = word.rpartition(":")
        out.append("{%s}%s" % (prefixes.get(prefix, "?" + prefix), local))
    return " ".join(out)


def envelope(header, body, extra_ns=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<env:Envelope xmlns:env="%s" xmlns:wsa="%s" xmlns:d="%s" xmlns:dn="%s" '
            'xmlns:tds="%s" xmlns:trt="%s" xmlns:tt="%s" xmlns:ter="%s"%s>'
            '<env:Header>%s</env:Header><env:Body>%s</env:Body></env:Envelope>'
            % (NS_ENV, NS_WSA, NS_WSDD, NS_TDN, NS_TDS, NS_TRT, NS_TT, NS_TER, extra_ns, header, body)).encode()


def fault(subcode, text):
    body = ('<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>%s</env:Value>'
            '</env:Subcode></env:Code><env:Reason><env:Text xml:lang="en">%s</env:Text></env:Reason></env:Fault>'
            % (subcode, text))
    return envelope("", body)


class Camera:
    def __init__(self, args):
        self.args = args
        self.ip = args.ip
        self.profiles = []
        self.flags = []
        for spec in args.profiles.split(","):
            size, *flags = spec.split(":")
            w, _, h = size.partition("x")
            self.profiles.append((int(w), int(h)))
            self.flags.append(parse_flags(flags))
        self.xaddrs = args.xaddrs or "http://%s/onvif/device_service" % self.ip
        self.media = args.media_xaddr or "http://%s/onvif/media_service" % self.ip

    # ---- discovery ---------------------------------------------------------
    def probe_matches(self, relates_to, index):
        name = self.args.name if self.args.answers == 1 else "%s %d" % (self.args.name, index + 1)
        xaddrs = self.xaddrs if self.args.answers == 1 else \
            "http://10.%d.%d.%d/onvif/device_service" % (index // 62500, index // 250 % 250, index % 250 + 1)
        scopes = ("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/%s "
                  "onvif://www.onvif.org/hardware/SIMCAM" % urllib.parse.quote(name, safe=""))
        scopes_element = "" if self.args.no_scopes else "<d:Scopes>%s</d:Scopes>" % scopes
        header = ("<wsa:MessageID>urn:uuid:%s</wsa:MessageID><wsa:RelatesTo>%s</wsa:RelatesTo>"
                  "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
                  "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
                  % (uuid.uuid4(), relates_to))
        body = ("<d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address>"
                "</wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>%s<d:XAddrs>%s</d:XAddrs>"
                "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
                % (uuid.uuid5(uuid.NAMESPACE_URL, xaddrs), scopes_element, xaddrs))
        return envelope(header, body)

    def serve_discovery(self, sock):
        while True:
            data, peer = sock.recvfrom(65536)
            try:
                root, prefixes = parse(data)
            except ET.ParseError as e:
                log("probe from %s:%d unreadable: %s" % (peer[0], peer[1], e))
                continue
            body = root.find("{%s}Body" % NS_ENV)
            header = root.find("{%s}Header" % NS_ENV)
            element = body[0].tag if body is not None and len(body) else "-"

            def head(tag):
                if header is None:
                    return "-"
                found = header.find("{%s}%s" % (NS_WSA, tag))
                return found.text if found is not None and found.text else "-"

            types = body[0].find("{%s}Types" % NS_WSDD) if element != "-" else None
            log("probe from %s:%d %s to=%s action=%s message_id=%s types=%s"
                % (peer[0], peer[1], element, head("To"), head("Action"), head("MessageID"),
                   qname(types.text if types is not None else "", prefixes)))
            if element != "{%s}Probe" % NS_WSDD or self.args.silent:
                continue
            if self.args.fault:
                sock.sendto(fault("d:MatchingRuleNotSupported", "no probes here"), peer)
                continue
            for i in range(self.args.answers):
                sock.sendto(self.probe_matches(head("MessageID"), i), peer)
                if self.args.answers > 1:
                    # Many devices answer one after another, not in one
                    # burst that no receive buffer holds.
                    time.sleep(0.002)

    # ---- device and media services -------------------------------------------
    def profile_xml(self, i):
        w, h = self.profiles[i]
        return ('<trt:Profiles token="profile_%d" fixed="true"><tt:Name>Profile %d</tt:Name>'
                '%s</trt:Profiles>' % (i, i, self.encoder_xml(i, "tt:VideoEncoderConfiguration")))

    def encoder_xml(self, i, tag):
        w, h = self.profiles[i]
        return ('<%s token="encoder_%d"><tt:Name>Encoder %d</tt:Name><tt:UseCount>1</tt:UseCount>'
                '<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height>'
                '</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>20</tt:FrameRateLimit>'
                '<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl>'
                '<tt:H264><tt:GovLength>40</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>'
                '<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>'
                '</tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>'
                '<tt:SessionTimeout>PT60S</tt:SessionTimeout></%s>' % (tag, i, i, w, h, tag))

    def stream_uri(self, token):
        uri = "rtsp://%s:%d/%s" % (self.ip, self.args.rtsp_port, token)
        if self.args.uri_padding:
            uri += "?" + "p" * self.args.uri_padding
        return uri

    def answer(self, element, request):
        """The body of the answer to one operation; None when unknown."""
        def text(tag, ns=NS_TRT):
            found = request.find("{%s}%s" % (ns, tag))
            return found.text if found is not None else None

        if element == "{%s}GetCapabilities" % NS_TDS:
            return ('<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>%s</tt:XAddr>'
                    '<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>'
                    '<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities><tt:Extension>'
                    '<tt:ProfileCapabilities><tt:MaximumNumberOfProfiles>%d</tt:MaximumNumberOfProfiles>'
                    '</tt:ProfileCapabilities></tt:Extension></tt:Media></tds:Capabilities>'
                    '</tds:GetCapabilitiesResponse>' % (self.media, len(self.profiles)))
        if element == "{%s}GetServices" % NS_TDS:
            return ('<tds:GetServicesResponse><tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s</tds:XAddr>'
                    '<tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>'
                    '<tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s</tds:XAddr><tds:Version>'
                    '<tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service></tds:GetServicesResponse>'
                    % (NS_TDS, self.xaddrs.split()[0], NS_TRT, self.media))
        if element == "{%s}GetProfiles" % NS_TRT:
            return ("<trt:GetProfilesResponse>%s</trt:GetProfilesResponse>"
                    % "".join(self.profile_xml(i) for i in range(len(self.profiles))))
        if element == "{%s}GetStreamUri" % NS_TRT:
            token = text("ProfileToken") or ""
            return ('<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri>'
                    '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false'
                    '</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>'
                    % self.stream_uri(token))
        if element == "{%s}GetVideoSources" % NS_TRT:
            w, h = self.profiles[-1]
            return ('<trt:GetVideoSourcesResponse><trt:VideoSources token="source_0"><tt:Framerate>20</tt:Framerate>'
                    '<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>'
                    '</trt:VideoSources></trt:GetVideoSourcesResponse>' % (w, h))
        if element == "{%s}GetVideoEncoderConfigurations" % NS_TRT:
            return ("<trt:GetVideoEncoderConfigurationsResponse>%s</trt:GetVideoEncoderConfigurationsResponse>"
                    % "".join(self.encoder_xml(i, "trt:Configurations") for i in range(len(self.profiles))))
        if element == "{%s}GetVideoEncoderConfiguration" % NS_TRT:
            return ("<trt:GetVideoEncoderConfigurationResponse>%s</trt:GetVideoEncoderConfigurationResponse>"
                    % self.encoder_xml(0, "trt:Configuration"))
        if element == "{%s}GetVideoEncoderConfigurationOptions" % NS_TRT:
            return ("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange><tt:Min>1</tt:Min>"
                    "<tt:Max>10</tt:Max></tt:QualityRange></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>")
        if element == "{%s}SetVideoEncoderConfiguration" % NS_TRT:
            return "<trt:SetVideoEncoderConfigurationResponse/>"
        return None

    def check_token(self, header):
        """(user, verdict): the UsernameToken's user and whether its digest holds."""
        if header is None:
            return "-", "no-token"
        token = header.find("{%s}Security/{%s}UsernameToken" % (NS_WSSE, NS_WSSE))
        if token is None:
            return "-", "no-token"
        user = token.findtext("{%s}Username" % NS_WSSE) or ""
        password = token.find("{%s}Password" % NS_WSSE)
        nonce = token.findtext("{%s}Nonce" % NS_WSSE) or ""
        created = token.findtext("{%s}Created" % NS_WSU) or ""
        if password is None or not (password.get("Type") or "").endswith("#PasswordDigest"):
            return user, "not-digest"
        try:
            raw_nonce = base64.b64decode(nonce, validate=True)
        except ValueError:
            return user, "bad-nonce"
        expected = base64.b64encode(hashlib.sha1(raw_nonce + created.encode() + self.args.password.encode())
                                    .digest()).decode()
        if user != self.args.user or (password.text or "") != expected:
            return user, "wrong"
        return user, "ok"


def http_handler(camera):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, status, data):
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            data = self.rfile.read(length)
            try:
                root, _prefixes = parse(data)
            except ET.ParseError as e:
                log("request %s unreadable: %s" % (self.path, e))
                self.send(400, fault("env:Sender", "unreadable"))
                return
            body = root.find("{%s}Body" % NS_ENV)
            request = body[0] if body is not None and len(body) else None
            element = request.tag if request is not None else "-"
            user, verdict = camera.check_token(root.find("{%s}Header" % NS_ENV))
            detail = ""
            if request is not None:
                token = request.findtext("{%s}ProfileToken" % NS_TRT)
                setup = request.find("{%s}StreamSetup" % NS_TRT)
                category = request.findtext("{%s}Category" % NS_TDS)
                if category:
                    detail += " category=" + category
                if token:
                    detail += " profile=" + token
                config = request.find("{%s}Configuration" % NS_TRT)
                if config is not None:
                    detail += " encoder=%s size=%sx%s rate=%s interval=%s h264=%s" % (
                        config.get("token"), config.findtext("{%s}Resolution/{%s}Width" % (NS_TT, NS_TT)),
                        config.findtext("{%s}Resolution/{%s}Height" % (NS_TT, NS_TT)),
                        config.findtext("{%s}RateControl/{%s}FrameRateLimit" % (NS_TT, NS_TT)),
                        config.findtext("{%s}RateControl/{%s}EncodingInterval" % (NS_TT, NS_TT)),
                        config.findtext("{%s}H264/{%s}H264Profile" % (NS_TT, NS_TT)))
                if setup is not None:
                    detail += " stream=%s transport=%s" % (setup.findtext("{%s}Stream" % NS_TT),
                                                           setup.findtext("{%s}Transport/{%s}Protocol" % (NS_TT, NS_TT)))
            log("request %s %s user=%s auth=%s%s" % (self.path, element, user, verdict, detail))
            if verdict != "ok":
                self.send(400, fault("ter:NotAuthorized", "Sender not Authorized"))
                return
            answer = camera.answer(element, request)
            if answer is None:
                self.send(400, fault("ter:ActionNotSupported", "Optional Action Not Implemented"))
                return
            self.send(200, envelope("", answer))

    return Handler


def parse_flags(flags):
    """A profile's options after its size: aud, huge, tcp, stop=N."""
    out = {"aud": False, "huge": False, "tcp": False, "stop": 0}
    for f in flags:
        name, _, value = f.partition("=")
        if name not in out:
            raise SystemExit("ip_camera: unknown profile option %r" % f)
        out[name] = int(value) if name == "stop" else True
    return out


# ---- video ---------------------------------------------------------------------
# The simulated board's camera picture (platform/camera_shm.h): 640 x 480, a
# diagonal pattern moving with the frame number in the idle source's colours
# above a band of 40-pixel blocks: the frame number's low 16 bits (white 1,
# black 0), then 8 blocks of the source's bus address (0 here), grey after.
W, H, BLOCK = 640, 480, 40
NUMBER_Y, ADDRESS_Y = H - 2 * BLOCK, H - BLOCK
FPS = 20


class Pictures:
    def __init__(self):
        self.ramp = bytes(48 + i % 160 for i in range(W + NUMBER_Y + 160))
        self.address_rows = (bytes([16]) * (8 * BLOCK) + bytes([128]) * (W - 8 * BLOCK)) * BLOCK
        self.chroma = (bytes([160]) * (W // 2) * (NUMBER_Y // 2) + bytes([128]) * (W // 2) * (BLOCK),
                       bytes([112]) * (W // 2) * (NUMBER_Y // 2) + bytes([128]) * (W // 2) * (BLOCK))

    def frame(self, number):
        """Picture number as planar 4:2:0 (I420)."""
        shift = 4 * number % 160
        rows = [self.ramp[(y + shift) % 160:(y + shift) % 160 + W] for y in range(NUMBER_Y)]
        row = b"".join(bytes([235 if number >> (15 - b) & 1 else 16]) * BLOCK for b in range(16))
        return b"".join(rows) + row * BLOCK + self.address_rows + self.chroma[0] + self.chroma[1]


FILLER = 1200000  # a huge key frame's filler: past the unit decoder's 1 MiB


class Stream:
    """One viewer's stream of one profile: the pictures scaled and encoded in
    a pipeline of its own (so every viewer starts at a key frame), each access
    unit handed to the RTSP media's source, changed as the profile's options say."""

    def __init__(self, video, index, media):
        self.video = video
        self.path = "/profile_%d" % index
        self.flags = video.camera.flags[index]
        w, h = video.camera.profiles[index]
        self.out = media.get_element().get_by_name("src")
        self.sent = 0
        self.base = None
        self.huge_done = False
        # One x264 thread: the slices of its sliced threads came out of the
        # RTP payloader damaged.
        self.encoder = Gst.parse_launch(
            "appsrc name=raw is-live=true format=time do-timestamp=true "
            "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! videoscale ! "
            "video/x-raw,width=%d,height=%d ! x264enc tune=zerolatency speed-preset=superfast threads=1 key-int-max=40 "
            "aud=%s ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=sink emit-signals=true sync=false"
            % (W, H, FPS, w, h, "true" if self.flags["aud"] else "false"))
        self.raw = self.encoder.get_by_name("raw")
        self.encoder.get_by_name("sink").connect("new-sample", self.on_unit)
        media.connect("unprepared", self.end)
        self.encoder.set_state(Gst.State.PLAYING)
        log("rtsp %s start %dx%d" % (self.path, w, h))

    def picture(self, data):
        self.raw.emit("push-buffer", Gst.Buffer.new_wrapped(data))

    def on_unit(self, sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        data = bytes(info.data)
        buf.unmap(info)
        if self.flags["stop"] and self.sent >= self.flags["stop"]:
            return Gst.FlowReturn.OK
        if self.flags["huge"] and not self.huge_done and not buf.has_flags(Gst.BufferFlags.DELTA_UNIT):
            self.huge_done = True
            data += b"\x00\x00\x00\x01\x0c" + b"\xff" * FILLER + b"\x80"
            log("rtsp %s huge key frame %d bytes" % (self.path, len(data)))
        out = Gst.Buffer.new_wrapped(data)
        # The encoder's times from its first unit on (x264 adds 1000 hours): a
        # media not yet playing queues the first units, each at its own time.
        if self.base is None:
            self.base = buf.pts
        out.pts = out.dts = buf.pts - self.base
        self.out.emit("push-buffer", out)
        self.sent += 1
        if self.flags["stop"] and self.sent == self.flags["stop"]:
            log("rtsp %s silent after %d frames" % (self.path, self.sent))
        return Gst.FlowReturn.OK

    def end(self, *_):
        self.video.forget(self)
        self.encoder.set_state(Gst.State.NULL)
        log("rtsp %s end" % self.path)


class Video:
    """The RTSP server and the one clock of the pictures: picture n is made at
    start + n / 20 s and goes to every stream then showing."""

    def __init__(self, camera):
        self.camera = camera
        self.args = camera.args
        self.pictures = Pictures()
        self.lock = threading.Lock()
        self.streams = []
        self.server = GstRtspServer.RTSPServer()
        self.server.set_address(camera.ip)
        self.server.set_service(str(self.args.rtsp_port))
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(self.args.user, self.args.password), token)
        self.server.set_auth(auth)
        self.server.connect("client-connected", self.on_client)
        mounts = self.server.get_mount_points()
        for i in range(len(camera.profiles)):
            factory = GstRtspServer.RTSPMediaFactory()
            factory.set_launch("( appsrc name=src is-live=true format=time "
                               "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
                               "rtph264pay name=pay0 pt=96 config-interval=-1 )")
            factory.set_shared(False)
            factory.add_role_from_structure(Gst.Structure.new_from_string(
                "viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
            if camera.flags[i]["tcp"]:
                factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
            factory.connect("media-configure", self.on_media, i)
            mounts.add_factory("/profile_%d" % i, factory)
        if self.server.attach(None) == 0:
            raise SystemExit("ip_camera: the RTSP port %d cannot be bound" % self.args.rtsp_port)
        # Sessions a viewer left without a TEARDOWN end after their time-out.
        GLib.timeout_add_seconds(2, self.cleanup)

    def cleanup(self):
        self.server.get_session_pool().cleanup()
        return True

    def on_client(self, server, client):
        client.connect("new-session", lambda c, session: session.set_timeout(10))

    def on_media(self, factory, media, index):
        stream = Stream(self, index, media)
        with self.lock:
            self.streams.append(stream)

    def forget(self, stream):
        with self.lock:
            if stream in self.streams:
                self.streams.remove(stream)

    def run_pictures(self):
        start = time.monotonic()
        number = 0
        while True:
            number += 1
            due = start + number / FPS
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            with self.lock:
                streams = list(self.streams)
            if not streams and not self.args.log_frames:
                continue
            data = self.pictures.frame(number & 0xFFFF)
            if self.args.log_frames:
                log("frame %d %d" % (number & 0xFFFF, time.monotonic_ns() // 1000))
            for s in streams:
                s.picture(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--ip", required=True, help="the camera's own IPv4 address")
    p.add_argument("--name", default="IP Camera", help="its name in the scopes (percent-encoded there)")
    p.add_argument("--xaddrs", default="", help="the XAddrs it announces (default http://<ip>/onvif/device_service)")
    p.add_argument("--media-xaddr", default="", help="the media service's address it gives")
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="tivok")
    p.add_argument("--profiles", default="640x480", help="the profiles' sizes, WxH,WxH,...")
    p.add_argument("--uri-padding", type=int, default=0, help="makes each stream URI this much longer")
    p.add_argument("--silent", action="store_true", help="answer no probe")
    p.add_argument("--fault", action="store_true", help="answer probes with a SOAP fault")
    p.add_argument("--no-scopes", action="store_true", help="answer probes without scopes")
    p.add_argument("--answers", type=int, default=1, help="ProbeMatches per probe (more than 1: distinct devices)")
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--rtsp-port", type=int, default=554)
    p.add_argument("--log-frames", action="store_true",
                   help="log each picture made: frame <number> <monotonic microseconds>")
    args = p.parse_args()
    Gst.init(None)
    camera = Camera(args)

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind(("", PORT))
    mreq = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(args.ip))
    udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    server = Server((args.ip, args.http_port), http_handler(camera))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=camera.serve_discovery, args=(udp,), daemon=True).start()
    video = Video(camera)
    threading.Thread(target=video.run_pictures, daemon=True).start()
    log("ip_camera: ready %s name=%s profiles=%s" % (args.ip, args.name, args.profiles))
    try:
        GLib.MainLoop().run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
