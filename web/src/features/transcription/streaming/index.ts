// The streaming speech services as the rest of the interface uses them.
export {
  AssemblyAIStreamingSession,
  AzureStreamingSession,
  DeepgramStreamingSession,
  ElevenLabsStreamingSession,
  createStreamingSession,
  STREAMING_PROVIDERS,
} from "./session";
export { RealtimeOutputSwitch, saveRealtimeOutput } from "./RealtimeOutputSwitch";
export { setStreamSocketFactory, type StreamSocket, type StreamSocketFactory } from "./socket";
