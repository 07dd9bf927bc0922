// The page's coding thread: encoding and decoding a picture takes tens of
// milliseconds, which would freeze the page if it ran there. Messages:
//   { id, op: 'encode', rgba, encoder } -> { id, stream, decoded, encodeMs, decodeMs, comparison }
//   { id, op: 'decode', stream }        -> { id, decoded, decodeMs }
//   { id, op: 'netpbm', bytes, fit }    -> { id, rgba, original }   a PPM or PGM file read and fitted to 640 x 400
//   { id, op: 'fit', rgba, width, height, fit } -> { id, rgba, original }   a decoded picture fitted to 640 x 400
// and { id, error } when the module cannot load or the stream is damaged;
// once loaded it tells { version }, or { loadError }.
// Times are of the module's calls alone, copies into and out of its memory
// included. The comparison with the original is made here too: a pass over
// every sample, which the page's thread need not wait for.
import { comparePictures } from './picture.mjs';
import { load } from './rankpic.mjs';

const codec = load();
codec.then(
  ({ version }) => self.postMessage({ version }),
  (error) => self.postMessage({ loadError: error.message }),
);

self.onmessage = async ({ data: request }) => {
  const { id } = request;
  try {
    const { encode, decode, readNetpbm, fitPicture } = await codec;
    let reply;
    if (request.op === 'encode') {
      let start = performance.now();
      const stream = encode(request.rgba, { encoder: request.encoder });
      const encodeMs = performance.now() - start;
      start = performance.now();
      const decoded = decode(stream).data;
      const decodeMs = performance.now() - start;
      reply = { id, stream, decoded, encodeMs, decodeMs, comparison: comparePictures(request.rgba, decoded) };
    } else if (request.op === 'decode') {
      const start = performance.now();
      const decoded = decode(request.stream).data;
      reply = { id, decoded, decodeMs: performance.now() - start };
    } else if (request.op === 'netpbm' || request.op === 'fit') {
      const options = { fit: request.fit };
      const { data, original } =
        request.op === 'netpbm'
          ? readNetpbm(request.bytes, options)
          : fitPicture(request.rgba, request.width, request.height, options);
      reply = { id, rgba: data, original };
    } else {
      throw new Error(`unknown operation ${request.op}`);
    }
    const transfer = [(reply.decoded ?? reply.rgba).buffer];
    if (reply.stream) transfer.push(reply.stream.buffer);
    self.postMessage(reply, transfer);
  } catch (error) {
    self.postMessage({ id, error: error.message });
  }
};
